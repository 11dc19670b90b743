#include "processor/MessageThreadStandIn.h"

#include <atomic>

namespace message_thread_stand_in
{
namespace
{
std::atomic<Runner> installedRunner { nullptr };
}

void install (Runner runner) noexcept
{
    installedRunner.store (runner);
}

Outcome tryRun (const std::function<void()>& function)
{
    auto* runner = installedRunner.load();

    if (runner == nullptr)
        return Outcome::notNeeded;

    return runner ([] (void* context) { (*static_cast<const std::function<void()>*> (context))(); },
                   const_cast<std::function<void()>*> (&function));
}
} // namespace message_thread_stand_in
