/*
 * Registers the adapter's default reject handler for each command event the service posts. It then
 * exposes a CmdsImpl as the "M1Fyr" service if the application has a replier.
 */
#include "m1/fyrctr/commands/commandService.hpp"

#include "koprt/application.hpp"
#include "kop/bex/replier.hpp"
#include "m1/fyrctr/commands/cmdsImpl.hpp"
#include "m1/fyrctr/commands/fyrCtrEvents.hpp"

#include <memory>

namespace m1::fyrctr {

void RegisterCommandService(kop::Application& app) {
    kop::SMAdapter& sm = app.GetSMAdapter();
    // This list matches the events CmdsImpl posts, so a new command needs its line here too.
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::LoadData>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::SaveData>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::StartRec>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::StopRec>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::StartMod>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::StopMod>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::SetFigRef>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::ResetFigRef>();
    sm.RegisterDefaultRequestRejectHandler<FyrCtrEvents::SetFigOffset>();

    // Without a replier, no service is registered, but the reject handlers still are.
    if (kop::tav::Replier* replier = app.GetReplier()) {
        // CmdsImpl keeps a reference to sm, which must outlive it.
        replier->RegisterService<telvar::AsyncM1Fyr>("M1Fyr", std::make_shared<CmdsImpl>(sm));
    }
}

}  // namespace m1::fyrctr
