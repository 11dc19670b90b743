// The scanner application with scripted files, for tests only: a "plug-in
// file" whose text starts with "#ploxer-test" makes the scan do what the rest
// of its first line says, for example "#ploxer-test sleep=1500 action=two".
//   sleep=MS         waits that long first
//   freeze=MS        stops the whole process (every thread, pings included)
//                    for that long, as a machine too busy to run it would
//   reached=PATH     creates PATH when the file's examination begins
//   release=PATH     then waits (at most 5 minutes) until PATH exists
//   action=crash|hang|notxml|badutf8|empty|two|none   the reply (none: no plug-ins)
#include "scanner/ScannerApplication.h"

#include <cerrno>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace
{
constexpr const char* scriptTag = "#ploxer-test";

class ScriptedScanWorker final : public ScanWorker
{
    bool examineSpecially (const juce::File& file) override
    {
        juce::MemoryBlock head;

        {
            juce::FileInputStream in (file);

            if (! in.openedOk() || in.readIntoMemoryBlock (head, 1024) < (size_t) std::strlen (scriptTag))
                return false;
        }

        if (std::memcmp (head.getData(), scriptTag, std::strlen (scriptTag)) != 0)
            return false;

        auto line = juce::String::fromUTF8 (static_cast<const char*> (head.getData()), (int) head.getSize())
                        .upToFirstOccurrenceOf ("\n", false, false).trim();

        juce::String action;

        for (auto& word : juce::StringArray::fromTokens (line, " ", ""))
        {
            auto key = word.upToFirstOccurrenceOf ("=", false, false);
            auto value = word.fromFirstOccurrenceOf ("=", false, false);

            if (key == "sleep")
                juce::Thread::sleep (value.getIntValue());
            else if (key == "freeze")
                freezeWholeProcess (value.getIntValue());
            else if (key == "reached")
                juce::File (value).create();
            else if (key == "release")
                for (int i = 0; i < 30000 && ! juce::File (value).exists(); ++i)
                    juce::Thread::sleep (10);
            else if (key == "action")
                action = value;
        }

        act (action, file);
        return true;
    }

    // A helper process stops this one, and wakes it up again after the
    // time; meanwhile no thread of this one runs.
    static void freezeWholeProcess (int milliseconds)
    {
        const auto self = ::getpid();
        const timespec pause { milliseconds / 1000, (milliseconds % 1000) * 1000000L };

        if (const auto helper = ::fork(); helper == 0)
        {
            ::kill (self, SIGSTOP);
            ::nanosleep (&pause, nullptr);
            ::kill (self, SIGCONT);
            ::_exit (0);
        }
        else if (helper > 0)
        {
            while (::waitpid (helper, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }

    void act (const juce::String& action, const juce::File& file)
    {
        if (action == "crash")
        {
            ::kill (::getpid(), SIGKILL);
        }
        else if (action == "hang")
        {
            // The message thread stays blocked; JUCE's ping thread goes on pinging.
            for (;;)
                juce::Thread::sleep (1000);
        }
        else if (action == "notxml")
        {
            replyText ("this is not XML <");
        }
        else if (action == "badutf8")
        {
            const char bytes[] = "<PLUGINS><PLUGIN name=\"\xc3\x28\"/></PLUGINS>";
            reply ({ bytes, sizeof (bytes) - 1 });
        }
        else if (action == "empty")
        {
            // The connection drops messages of no bytes; a lone zero byte is
            // the emptiest reply that arrives.
            reply (juce::MemoryBlock (1, true));
        }
        else if (action == "two")
        {
            juce::XmlElement root ("PLUGINS");

            for (int i = 1; i <= 2; ++i)
            {
                juce::PluginDescription d;
                d.name = file.getFileNameWithoutExtension() + " " + juce::String (i);
                d.pluginFormatName = "VST";
                d.manufacturerName = "Script";
                d.category = "Effect";
                d.version = "1.0";
                d.fileOrIdentifier = file.getFullPathName();
                d.uniqueId = d.deprecatedUid = 0x51000000 + i;
                d.numInputChannels = d.numOutputChannels = 2;
                root.addChildElement (d.createXml().release());
            }

            root.createNewChildElement ("STRANGER")->setAttribute ("name", "not a plug-in");
            replyText (root.toString());
        }
        else
        {
            replyText ("<PLUGINS/>");
        }
    }

    void replyText (const juce::String& text)
    {
        reply ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    }
};
}

int main (int argc, char* argv[])
{
    return runScannerApplication (argc, argv, [] { return std::make_unique<ScriptedScanWorker>(); });
}
