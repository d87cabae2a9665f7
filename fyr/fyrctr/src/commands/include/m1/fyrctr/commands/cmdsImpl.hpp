#pragma once

#include "koprt/smAdapter.hpp"
#include "bex/telvar/m1Fyr.hpp"

#include <memory>
#include <string>

namespace m1::fyrctr {

// The "M1Fyr" service: each command becomes a request event posted to the
// state machine; the action (or reject handler) that takes it answers the
// returned future. Runs on the middleware's threads and does no work itself.
class CmdsImpl : public telvar::AsyncM1Fyr {
public:
    explicit CmdsImpl(kop::SMAdapter& adapter);
    ~CmdsImpl() override;

    orv::bex::future<std::string> LoadData(const std::shared_ptr<telvar::DataInfo>& info) override;
    orv::bex::future<std::string> SaveData(const std::shared_ptr<telvar::DataInfo>& info) override;
    orv::bex::future<std::string> StartRec(const std::shared_ptr<telvar::StartRecInfo>& info) override;
    orv::bex::future<std::string> StopRec() override;
    orv::bex::future<std::string> StartMod(const std::shared_ptr<telvar::StartModInfo>& info) override;
    orv::bex::future<std::string> StopMod(const std::shared_ptr<telvar::StopModInfo>& info) override;
    orv::bex::future<std::string> SetFigRef(const std::shared_ptr<telvar::FigRef>& ref) override;
    orv::bex::future<std::string> ResetFigRef(const std::string& type) override;
    orv::bex::future<std::string> SetFigOffset(const std::shared_ptr<telvar::FigOffset>& offset) override;

private:
    kop::SMAdapter& m_adapter;
};

}  // namespace m1::fyrctr
