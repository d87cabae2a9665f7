#pragma once

#include <cstddef>
#include <string>

namespace m1::fyrcore {

// A file written beside its target under a temporary name and renamed over
// the target only when complete and on disk, so that the old file survives
// any failure before that. Every matrix save goes through one of these.
class FileReplacement {
public:
    // Creates the temporary file; throws when the target cannot be replaced.
    explicit FileReplacement(const std::string& target);
    // Removes the temporary file unless committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void Write(const void* data, std::size_t size);
    // Writes `size` zero bytes.
    void WriteZeros(std::size_t size);

    // Makes the new file durable and puts it in place of the target.
    void Commit();

    // Replaces two targets as one: when the second replacement fails, the
    // first target is restored, so that a failure leaves both old files.
    static void CommitBoth(FileReplacement& first, FileReplacement& second);

    const std::string& Target() const { return m_target; }

private:
    [[noreturn]] void Fail(const char* what) const;
    // Flushes and closes the temporary file.
    void Finish();
    void Rename();
    void SyncDirectory() const;

    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

}  // namespace m1::fyrcore
