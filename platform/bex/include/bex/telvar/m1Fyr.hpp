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
    std::unique_ptr<T> clone() const { return std::make_unique<T>(static_cast<const T&>(*this)); }
};

class DataInfo : public Cloneable<DataInfo> {
public:
    const std::string& getId() const { return id_; }
    void setId(const std::string& id) { id_ = id; }
    const std::string& getFilename() const { return filename_; }
    void setFilename(const std::string& filename) { filename_ = filename; }

private:
    std::string id_;
    std::string filename_;
};

class StartRecInfo : public Cloneable<StartRecInfo> {
public:
    bool getLoopback() const { return loopback_; }
    void setLoopback(bool loopback) { loopback_ = loopback; }
    std::int32_t getDecimation() const { return decimation_; }
    void setDecimation(std::int32_t decimation) { decimation_ = decimation; }

private:
    bool loopback_ = false;
    std::int32_t decimation_ = 0;
};

class StartModInfo : public Cloneable<StartModInfo> {
public:
    const std::string& getType() const { return type_; }
    void setType(const std::string& type) { type_ = type; }
    bool getLoopback() const { return loopback_; }
    void setLoopback(bool loopback) { loopback_ = loopback; }
    std::int32_t getDecimation() const { return decimation_; }
    void setDecimation(std::int32_t decimation) { decimation_ = decimation; }
    bool getRecord() const { return record_; }
    void setRecord(bool record) { record_ = record; }
    bool getRec_loopback() const { return recLoopback_; }
    void setRec_loopback(bool loopback) { recLoopback_ = loopback; }
    std::int32_t getRec_decimation() const { return recDecimation_; }
    void setRec_decimation(std::int32_t decimation) { recDecimation_ = decimation; }

private:
    std::string type_;
    bool loopback_ = false;
    std::int32_t decimation_ = 0;
    bool record_ = false;
    bool recLoopback_ = false;
    std::int32_t recDecimation_ = 0;
};

class StopModInfo : public Cloneable<StopModInfo> {
public:
    const std::string& getType() const { return type_; }
    void setType(const std::string& type) { type_ = type; }
    bool getStop_rec() const { return stopRec_; }
    void setStop_rec(bool stop) { stopRec_ = stop; }

private:
    std::string type_;
    bool stopRec_ = false;
};

class IndexValue : public Cloneable<IndexValue> {
public:
    std::int32_t getIndex() const { return index_; }
    void setIndex(std::int32_t index) { index_ = index; }
    float getValue() const { return value_; }
    void setValue(float value) { value_ = value; }

private:
    std::int32_t index_ = 0;
    float value_ = 0.0F;
};

using IndexValues = std::vector<std::shared_ptr<IndexValue>>;

class FigRef : public Cloneable<FigRef> {
public:
    const std::string& getType() const { return type_; }
    void setType(const std::string& type) { type_ = type; }
    bool getFeed_forward() const { return feedForward_; }
    void setFeed_forward(bool feedForward) { feedForward_ = feedForward; }
    const IndexValues& getValues() const { return values_; }
    void setValues(const IndexValues& values) { values_ = values; }

private:
    std::string type_;
    bool feedForward_ = false;
    IndexValues values_;
};

class FigOffset : public Cloneable<FigOffset> {
public:
    const std::string& getType() const { return type_; }
    void setType(const std::string& type) { type_ = type; }
    const IndexValues& getValues() const { return values_; }
    void setValues(const IndexValues& values) { values_ = values; }

private:
    std::string type_;
    IndexValues values_;
};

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

    orv::bex::rr::Client client_;
};

}  // namespace telvar

BEX_TYPE_TRAITS(telvar::M1FyrSync, true, "telvar::M1Fyr");
BEX_TYPE_TRAITS(telvar::AsyncM1Fyr, false, "telvar::M1Fyr");
