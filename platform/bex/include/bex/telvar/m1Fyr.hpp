/*
 * Defines the request/reply interface of the mirror commands in two halves that share the type
 * name "telvar::M1Fyr". AsyncM1Fyr is an abstract service side that answers each operation with a
 * future string. M1FyrSync sends each operation through one rr::Client and returns the string
 * result. The argument types are value holders that can clone themselves. Because an
 * implementation derives from RrEntity, it can be passed to Server::RegisterEntity as a
 * shared_ptr<RrEntity>.
 */
#pragma once

#include "bex/bex.hpp"
#include "bex/future.hpp"
#include "bex/rr/client.hpp"
#include "bex/rr/reply.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The mirror command interface "M1Fyr": its argument types, the service side
// an application implements and a synchronous client. An error reply is a
// telvar::M1Exception with the application's description.
namespace telvar {

// Argument types: each copies itself through clone, the copy owned by the caller.
template <typename T>
class Cloneable {
public:
    // Copies the derived object through its copy constructor. T must derive from Cloneable<T>,
    // since the static_cast takes *this to be a T. Members copy as their types do, so shared_ptr
    // members end up shared, not duplicated.
    std::unique_ptr<T> clone() const { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

class DataInfo : public Cloneable<DataInfo> {
public:
    const std::string& getId() const { return m_id; }
    void setId(const std::string& id) { m_id = id; }
    const std::string& getFilename() const { return m_filename; }
    void setFilename(const std::string& filename) { m_filename = filename; }

private:
    std::string m_id;
    std::string m_filename;
};

class StartRecInfo : public Cloneable<StartRecInfo> {
public:
    bool getLoopback() const { return m_loopback; }
    void setLoopback(bool loopback) { m_loopback = loopback; }
    std::int32_t getDecimation() const { return m_decimation; }
    void setDecimation(std::int32_t decimation) { m_decimation = decimation; }

private:
    bool m_loopback = false;
    std::int32_t m_decimation = 0;
};

// Carries two loopback/decimation pairs, the rec_ pair next to the plain one. Nothing here links
// the two pairs or checks the range of a decimation. Numbers default to 0 and flags to false.
class StartModInfo : public Cloneable<StartModInfo> {
public:
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    bool getLoopback() const { return m_loopback; }
    void setLoopback(bool loopback) { m_loopback = loopback; }
    std::int32_t getDecimation() const { return m_decimation; }
    void setDecimation(std::int32_t decimation) { m_decimation = decimation; }
    bool getRecord() const { return m_record; }
    void setRecord(bool record) { m_record = record; }
    bool getRec_loopback() const { return m_rec_loopback; }
    void setRec_loopback(bool loopback) { m_rec_loopback = loopback; }
    std::int32_t getRec_decimation() const { return m_rec_decimation; }
    void setRec_decimation(std::int32_t decimation) { m_rec_decimation = decimation; }

private:
    std::string m_type;
    bool m_loopback = false;
    std::int32_t m_decimation = 0;
    bool m_record = false;
    bool m_rec_loopback = false;
    std::int32_t m_rec_decimation = 0;
};

class StopModInfo : public Cloneable<StopModInfo> {
public:
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    bool getStop_rec() const { return m_stop_rec; }
    void setStop_rec(bool stop) { m_stop_rec = stop; }

private:
    std::string m_type;
    bool m_stop_rec = false;
};

class IndexValue : public Cloneable<IndexValue> {
public:
    std::int32_t getIndex() const { return m_index; }
    void setIndex(std::int32_t index) { m_index = index; }
    float getValue() const { return m_value; }
    void setValue(float value) { m_value = value; }

private:
    std::int32_t m_index = 0;
    float m_value = 0.0F;
};

using IndexValues = std::vector<std::shared_ptr<IndexValue>>;

// Cloning a FigRef copies only the vector of pointers. The clone and the original point at the
// same IndexValue objects, so a value changed through one shows in the other. The same holds for
// FigOffset.
class FigRef : public Cloneable<FigRef> {
public:
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    bool getFeed_forward() const { return m_feed_forward; }
    void setFeed_forward(bool feedForward) { m_feed_forward = feedForward; }
    const IndexValues& getValues() const { return m_values; }
    void setValues(const IndexValues& values) { m_values = values; }

private:
    std::string m_type;
    bool m_feed_forward = false;
    IndexValues m_values;
};

class FigOffset : public Cloneable<FigOffset> {
public:
    const std::string& getType() const { return m_type; }
    void setType(const std::string& type) { m_type = type; }
    const IndexValues& getValues() const { return m_values; }
    void setValues(const IndexValues& values) { m_values = values; }

private:
    std::string m_type;
    IndexValues m_values;
};

// Virtual inheritance keeps a single RrEntity base even when one class implements several
// interfaces, so converting to shared_ptr<RrEntity> is never ambiguous. When a returned future
// carries an exception, a PendingReply built on that future turns it into an error reply.
class AsyncM1Fyr : public virtual orv::bex::rr::RrEntity {
public:
    virtual orv::bex::future<std::string> LoadData(const std::shared_ptr<DataInfo>& info) = 0;
    virtual orv::bex::future<std::string> SaveData(const std::shared_ptr<DataInfo>& info) = 0;
    virtual orv::bex::future<std::string> StartRec(const std::shared_ptr<StartRecInfo>& info) = 0;
    virtual orv::bex::future<std::string> StopRec() = 0;
    virtual orv::bex::future<std::string> StartMod(const std::shared_ptr<StartModInfo>& info) = 0;
    virtual orv::bex::future<std::string> StopMod(const std::shared_ptr<StopModInfo>& info) = 0;
    virtual orv::bex::future<std::string> SetFigRef(const std::shared_ptr<FigRef>& ref) = 0;
    virtual orv::bex::future<std::string> ResetFigRef(const std::string& type) = 0;
    virtual orv::bex::future<std::string> SetFigOffset(const std::shared_ptr<FigOffset>& offset) = 0;
};

class M1FyrSync {
public:
    // Creates the client at once but connects lazily. An address without a host or port throws
    // here. Like the Client it holds, an M1FyrSync cannot be copied and should not be shared
    // between threads.
    M1FyrSync(const orv::bex::Uri& uri, const orv::bex::rr::qos::QoS& qos);

    std::string LoadData(const std::shared_ptr<DataInfo>& info);
    std::string SaveData(const std::shared_ptr<DataInfo>& info);
    std::string StartRec(const std::shared_ptr<StartRecInfo>& info);
    std::string StopRec();
    std::string StartMod(const std::shared_ptr<StartModInfo>& info);
    std::string StopMod(const std::shared_ptr<StopModInfo>& info);
    std::string SetFigRef(const std::shared_ptr<FigRef>& ref);
    std::string ResetFigRef(const std::string& type);
    std::string SetFigOffset(const std::shared_ptr<FigOffset>& offset);

private:
    std::string Call(const std::string& operation, const std::string& payload);

    orv::bex::rr::Client m_client;
};

}  // namespace telvar

// Both halves carry the type name "telvar::M1Fyr" and are told apart by the boolean. The service
// interface is the one declared with false, the same form AppCmds uses as its interface registry
// key.
BEX_TYPE_TRAITS(telvar::M1FyrSync, true, "telvar::M1Fyr");
BEX_TYPE_TRAITS(telvar::AsyncM1Fyr, false, "telvar::M1Fyr");
