#pragma once

namespace kop {
class Application;
}

namespace m1::fyrctr {

// Registers the default reject handler for all nine "M1Fyr" command events,
// so that every command gets an answer in every state ("Request rejected in
// state <state>" where the chart does not accept it), then serves the
// commands as "M1Fyr" at the application's request endpoint (nothing when the
// application has no request server).
void RegisterCommandService(kop::Application& app);

}  // namespace m1::fyrctr
