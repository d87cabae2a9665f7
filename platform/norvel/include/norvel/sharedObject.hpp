#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace m1::norvel {

// Environment variable whose value goes between the "/" and the object's
// name, so that tests and several runs on one machine keep apart.
constexpr const char* SHM_PREFIX_ENV = "M1_SHM_PREFIX";

// "/" + $M1_SHM_PREFIX + name.
std::string ShmObjectName(const std::string& name);

// Removes the named object (ShmObjectName applies); false when there was none.
// Processes that have it mapped keep their mapping.
bool RemoveSharedObject(const std::string& name);

// Throws std::runtime_error saying what it is when the object name (as
// passed to shm_open: ShmObjectName applied) refers to anything but a
// shared-memory object (a FIFO, a directory, a symbolic link ...); nothing
// under the name passes. Opens nothing for reading, so never blocks; throws
// std::system_error when the name cannot be looked up.
void RequireSharedMemoryOrNothing(const std::string& object_name);

// How an object is sized when it is opened.
enum class Sizing {
    AT_LEAST,  // grown to the size when smaller; a larger object is left as it is
    EXACT,     // set to the size, also when larger: a process that has it mapped
               // faults on what lies beyond the new size, and only there
};

// A named POSIX shared-memory object, opened or created read-write, sized to
// `size` as `sizing` says and mapped shared as a whole. Failures throw
// std::system_error naming the step and the object; a name that refers to
// something else (a FIFO, a directory, a symbolic link ...) throws
// std::runtime_error saying what it is, and nothing blocks on it.
class SharedObject {
public:
    SharedObject(const std::string& name, std::size_t size, Sizing sizing = Sizing::AT_LEAST);
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    void* Data() const { return m_data; }
    // The size mapped.
    std::size_t Size() const { return m_size; }
    const std::string& Name() const { return m_name; }

    // The object's size now (0 when it cannot be read): another process may
    // have shrunk it under the mapping, and touching what it no longer backs
    // faults (see GuardMappingFaults).
    std::size_t CurrentSize() const;
    // What the name refers to now: FOREIGN is anything but a shared-memory
    // object (a FIFO, a directory, a symbolic link ...).
    enum class Named { THIS, OTHER, NOTHING, FOREIGN };
    // `size` receives the size of the object named (0 with NOTHING and
    // FOREIGN), `kind` with FOREIGN what the name refers to ("a FIFO").
    // Opens nothing for reading, so never blocks. Throws std::system_error
    // when the name cannot be looked up for another reason than that nothing
    // has it.
    Named LookUp(std::size_t& size, std::string& kind) const;

private:
    std::string m_name;  // as passed to shm_open
    int m_fd = -1;
    dev_t m_device = 0;  // identity of the object mapped
    ino_t m_inode = 0;
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace m1::norvel
