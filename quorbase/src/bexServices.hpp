#pragma once

namespace kop {

// Makes every application serve the standard and configuration commands once
// its middleware starts. The application base calls it when an application is
// made: a registration by a static object would be dropped with its object
// file, which nothing else references, when the base is linked statically.
void InstallMiddlewareHook();

}  // namespace kop
