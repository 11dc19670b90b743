// Shared main for the test programs: a fresh HOME per process, JUCE's
// message manager on the main thread, then GoogleTest.
#include "support/Assertions.h"
#include "support/TestSupport.h"
#include "support/XAtoms.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>
#include <unistd.h>

namespace
{
juce::File makeFreshHome()
{
    char pattern[] = "/tmp/quillarbor-home-XXXXXX";
    if (char* dir = ::mkdtemp (pattern))
    {
        ::setenv ("HOME", dir, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        return juce::File (dir);
    }
    return {};
}

Display* atomDisplay = nullptr;

// Queries of window state made by the helpers below, on atomDisplay: their
// BadWindow answers are expected and only mark the query as failed.
std::atomic<bool> helperQueryRunning { false };
std::atomic<bool> helperQueryFailed { false };

// Windows that a test took off the desktop and that the server has destroyed
// (see forgivenXError).
std::mutex goneWindowsLock;
std::set<unsigned long> goneWindows;

bool isGoneWindow (unsigned long window)
{
    const std::lock_guard<std::mutex> lock (goneWindowsLock);
    return goneWindows.count (window) != 0;
}

juce::File& freshHome()
{
    static juce::File home;
    return home;
}

// Fails each test on the assertions that the built plug-ins it loaded (in this
// process or in hosts it started) logged while it ran and that are not allowed.
// Its end runs before the result printer's (listeners end in reverse order).
class PluginAssertionCheck : public ::testing::EmptyTestEventListener
{
public:
    // Lines logged outside any test.
    int outside = 0;

    void takeOutside()
    {
        for (auto& line : log.takeUnexpected())
        {
            std::fprintf (stderr, "in a built plug-in, outside any test: %s\n", line.toRawUTF8());
            ++outside;
        }
    }

private:
    void OnTestStart (const ::testing::TestInfo&) override { takeOutside(); }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        for (auto& line : log.takeUnexpected())
            ADD_FAILURE() << "in a built plug-in: " << line;
    }

    testing_support::PluginAssertionLog log;
};

// The skips that are facts of the machine, not setup a run lacks: each is
// allowed under CI=true only in the test named, when its reason starts with
// the text given.
struct AllowedSkip
{
    const char* test;     // "Suite.Name"
    const char* reason;   // the start of the skip's message
    const char* why;
};

constexpr AllowedSkip allowedSkips[] = {
    { "CrashedProgram.LeavesAStackReadFromItsCore", "cores go elsewhere on this system",
      "the kernel's core_pattern is the machine's (CI runners pipe cores to a collector) and only root changes it" },
};

const AllowedSkip* findAllowedSkip (const ::testing::TestInfo& test, const std::string& reason)
{
    const auto name = std::string (test.test_suite_name()) + "." + test.name();

    for (auto& allowed : allowedSkips)
        if (name == allowed.test && reason.rfind (allowed.reason, 0) == 0)
            return &allowed;

    return nullptr;
}

// Under CI=true, where every setup a case needs is given to it, a skipped
// case fails with its reason unless allowedSkips holds it; elsewhere a skip
// stays a skip. Its end runs before the result printer's.
class SkipUnderCi : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo& test) override
    {
        const auto& result = *test.result();

        if (! result.Skipped())
            return;

        std::string reason;

        for (int i = 0; i < result.total_part_count(); ++i)
            if (result.GetTestPartResult (i).skipped())
                reason = result.GetTestPartResult (i).message();

        if (auto* allowed = findAllowedSkip (test, reason))
        {
            std::fprintf (stderr, "skipped: %s; allowed, %s\n", reason.c_str(), allowed->why);
            return;
        }

        ADD_FAILURE() << "skipped (" << (reason.empty() ? std::string ("no reason given") : reason)
                      << "); under CI=true a skip is a failure";
    }
};

bool runningUnderCi()
{
    return juce::SystemStats::getEnvironmentVariable ("CI", {}).equalsIgnoreCase ("true");
}
}

juce::File testing_support::homeDirectory() { return freshHome(); }

//==============================================================================
namespace testing_support
{
struct XErrorReporting
{
    static inline std::atomic<ScopedXErrorTrap*> innermost { nullptr };
    static inline std::atomic<ScopedStrictXErrorWatch*> strictWatch { nullptr };

    static std::string describe (Display* display, const XErrorEvent& e)
    {
        char errorText[128] = {};
        char requestNumber[16] = {};
        char requestName[128] = {};
        XGetErrorText (display, e.error_code, errorText, (int) sizeof (errorText));
        std::snprintf (requestNumber, sizeof (requestNumber), "%d", (int) e.request_code);
        XGetErrorDatabaseText (display, "XRequest", requestNumber, "unknown request", requestName, (int) sizeof (requestName));

        std::ostringstream text;
        text << "X error " << errorText << " in " << requestName << " (request " << (int) e.request_code
             << "." << (int) e.minor_code << ") on resource 0x" << std::hex << e.resourceid << std::dec
             << ", serial " << e.serial << "; " << describeConnection (display) << ", resource " << describeResource (display, e.resourceid);
        return text.str();
    }

    static unsigned long resourceBaseOf (Display* display)
    {
        return xcb_get_setup (XGetXCBConnection (display))->resource_id_base;
    }

    static unsigned long clientBaseOf (Display* display, unsigned long resource)
    {
        return resource & ~(unsigned long) xcb_get_setup (XGetXCBConnection (display))->resource_id_mask;
    }

    // Whether window belongs to a peer of the library (message thread only: the peer list is not locked).
    static bool isLibraryPeerWindow (unsigned long window)
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            return false;

        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (auto* peer = juce::ComponentPeer::getPeer (i))
                if ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() == window)
                    return true;

        return false;
    }

    // Which connection of the process made the failing request.
    static std::string describeConnection (Display* display)
    {
        std::ostringstream text;
        const auto base = resourceBaseOf (display);
        text << "connection with resource base 0x" << std::hex << base << std::dec;

        if (display == atomDisplay)
            text << " (the test support's own)";
        else if (juce::MessageManager::existsAndIsCurrentThread())
            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    if (clientBaseOf (display, (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) == base)
                    {
                        text << " (the library's)";
                        break;
                    }

        return text.str();
    }

    // Whose resource it is, by the client part of its id, and what is known about it.
    static std::string describeResource (Display* display, unsigned long resource)
    {
        std::ostringstream text;
        const auto base = clientBaseOf (display, resource);
        text << "of ";

        if (base == resourceBaseOf (display))
            text << "this connection";
        else if (atomDisplay != nullptr && base == resourceBaseOf (atomDisplay))
            text << "the test support's connection";
        else
            text << "the client with base 0x" << std::hex << base << std::dec;

        if (isLibraryPeerWindow (resource))
            text << ", a window of a live peer";
        else if (isGoneWindow (resource))
            text << ", a window a test closed";

        return text.str();
    }

    // The one X error no test fails on: the library asks about a window of its
    // own after a test took it off the desktop and saw the server destroy it
    // (whether the peer is minimised, X_GetProperty of WM_STATE, or where it is
    // stacked, X_QueryTree), from a message posted before the removal. Only
    // BadWindow, only on the library's connection and only for a window that
    // connection made: the library's own race, not the code under test.
    static bool forgivenXError (Display* display, const XErrorEvent& e)
    {
        return e.error_code == BadWindow
            && (e.request_code == X_GetProperty || e.request_code == X_QueryTree)
            && display != atomDisplay
            && clientBaseOf (display, e.resourceid) == resourceBaseOf (display)
            && isGoneWindow (e.resourceid);
    }

    // Installed for the whole run: Xlib's own handler would end the process.
    static int handle (Display* display, XErrorEvent* e)
    {
        if (display == atomDisplay && helperQueryRunning.load())
        {
            helperQueryFailed = true;
            return 0;
        }

        const auto text = describe (display, *e);

        if (auto* watch = strictWatch.load())
        {
            const std::lock_guard<std::mutex> lock (watch->lock);
            watch->seen.push_back (text);
        }

        if (forgivenXError (display, *e))
        {
            std::fprintf (stderr, "%s: the library's query about its own window the test closed, ignored\n", text.c_str());
            return 0;
        }

        if (auto* trap = innermost.load())
        {
            ++trap->errors;
            trap->last = text;
            return 0;
        }

        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ADD_FAILURE() << text << (test != nullptr ? std::string (" while running ") + test->test_suite_name() + "." + test->name()
                                                  : std::string (" outside any test"))
                      << "\nraised from:\n" << juce::SystemStats::getStackBacktrace();
        return 0;
    }
};

ScopedXErrorTrap::ScopedXErrorTrap() : previous (XErrorReporting::innermost.exchange (this)) {}
ScopedXErrorTrap::~ScopedXErrorTrap() { XErrorReporting::innermost = previous; }

ScopedStrictXErrorWatch::ScopedStrictXErrorWatch() : previous (XErrorReporting::strictWatch.exchange (this)) {}
ScopedStrictXErrorWatch::~ScopedStrictXErrorWatch() { XErrorReporting::strictWatch = previous; }

std::vector<std::string> ScopedStrictXErrorWatch::errors() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return seen;
}

bool ScopedStrictXErrorWatch::handlerStillInstalled (void* (*errorsGoTo) (void*))
{
    void* current = reinterpret_cast<void*> (XSetErrorHandler (XErrorReporting::handle));

    if (errorsGoTo != nullptr)
        current = errorsGoTo (current);

    return current == reinterpret_cast<void*> (XErrorReporting::handle);
}
} // namespace testing_support

namespace
{
enum class WindowState { unknown, absent, unmapped, viewable };

WindowState windowStateOf (juce::uint64 window)
{
    if (atomDisplay == nullptr || window == 0)
        return WindowState::unknown;

    XWindowAttributes attributes {};
    helperQueryFailed = false;
    helperQueryRunning = true;
    const Status ok = XGetWindowAttributes (atomDisplay, (Window) window, &attributes);
    XSync (atomDisplay, False);
    helperQueryRunning = false;

    if (ok == 0 || helperQueryFailed)
        return WindowState::absent;

    return attributes.map_state == IsViewable ? WindowState::viewable : WindowState::unmapped;
}

juce::uint64 nativeWindowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer != nullptr ? (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

bool pumpUntilWindow (juce::uint64 window, WindowState wanted, int timeoutMilliseconds)
{
    return testing_support::pumpUntil ([&] { return windowStateOf (window) == wanted; }, timeoutMilliseconds);
}
} // namespace

bool testing_support::waitForWindowMapped (juce::Component& component, int timeoutMilliseconds)
{
    const auto window = nativeWindowOf (component);
    return window != 0 && pumpUntilWindow (window, WindowState::viewable, timeoutMilliseconds);
}

bool testing_support::showOnDesktopAndWait (juce::Component& component, int windowStyleFlags, int timeoutMilliseconds)
{
    if (! component.isOnDesktop())
        component.addToDesktop (windowStyleFlags);

    component.setVisible (true);
    return waitForWindowMapped (component, timeoutMilliseconds) && deliverPendingMessages (timeoutMilliseconds);
}

bool testing_support::removeFromDesktopAndWait (juce::Component& component, int timeoutMilliseconds)
{
    const auto window = nativeWindowOf (component);
    component.removeFromDesktop();

    const bool gone = window == 0 || pumpUntilWindow (window, WindowState::absent, timeoutMilliseconds);

    if (gone && window != 0)
    {
        const std::lock_guard<std::mutex> lock (goneWindowsLock);
        goneWindows.insert ((unsigned long) window);
    }

    return deliverPendingMessages (timeoutMilliseconds) && gone;
}

bool testing_support::dismissPopupMenusAndWait (int timeoutMilliseconds)
{
    // A menu that a control asked for opens from a pending message: let it open first.
    bool ok = deliverPendingMessages (timeoutMilliseconds);
    auto& desktop = juce::Desktop::getInstance();
    std::vector<std::pair<juce::Component*, juce::uint64>> before;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i))
            before.emplace_back (c, nativeWindowOf (*c));

    juce::PopupMenu::dismissAllActiveMenus();
    ok = deliverPendingMessages (timeoutMilliseconds) && ok;

    // Every window that left the desktop meanwhile must be gone on the server too.
    for (auto& [component, window] : before)
    {
        bool stillThere = false;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            stillThere = stillThere || desktop.getComponent (i) == component;

        if (! stillThere && window != 0)
        {
            const bool gone = pumpUntilWindow (window, WindowState::absent, timeoutMilliseconds);

            if (gone)
            {
                const std::lock_guard<std::mutex> lock (goneWindowsLock);
                goneWindows.insert ((unsigned long) window);
            }

            ok = gone && ok;
        }
    }

    return ok;
}

bool testing_support::windowsCanOpen()
{
    static const bool underCi = runningUnderCi();

    // A fatal failure: a fixture's SetUp that skips on the answer no then keeps its case from running.
    if (atomDisplay == nullptr && underCi)
        [] { FAIL() << "no X server for a case that opens windows (DISPLAY=\"" << juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})
                    << "\"); under CI=true that is a failure, not a skip"; }();

    return atomDisplay != nullptr;
}

int main (int argc, char** argv)
{
    // HOME must be set before JUCE reads any folder location.
    freshHome() = makeFreshHome();
    atomDisplay = internWindowManagerAtoms();
    XSetErrorHandler (testing_support::XErrorReporting::handle);

    ::testing::InitGoogleTest (&argc, argv);
    testing_support::failOnLibraryAssertions();
    // Owned by GoogleTest from here; set before any plug-in or host starts.
    auto* pluginAssertions = new PluginAssertionCheck();
    ::testing::UnitTest::GetInstance()->listeners().Append (pluginAssertions);

    if (runningUnderCi())
        ::testing::UnitTest::GetInstance()->listeners().Append (new SkipUnderCi());

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        result = RUN_ALL_TESTS();
        juce::DeletedAtShutdown::deleteAll();
    }

    pluginAssertions->takeOutside();

    if (testing_support::assertionsOutsideTests() > 0 || pluginAssertions->outside > 0)
        result = 1;

    if (freshHome().isDirectory() && std::getenv ("QUILLARBOR_KEEP_HOME") == nullptr)
        freshHome().deleteRecursively();

    return result;
}
