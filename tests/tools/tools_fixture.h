#pragma once

#include "core/clipboard_service.h"
#include "platform/manual_clock.h"
#include "tests/support/fake_clipboard.h"

#include <memory>

namespace kelvory::test {

// A clipboard service over a fake clipboard, with a manual clock behind its 30 s clear and
// behind the notifiers' timers.
struct ClipboardFixture {
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ClipboardService> service = std::make_shared<ClipboardService>(clipboard, clock);
};

} // namespace kelvory::test
