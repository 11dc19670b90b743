/*
 * Reads, checks, loads and saves VST 2 program and bank files for a hosted plug-in. load runs
 * readRegularFile, then check against the facts targetFor takes from the plug-in, and only then
 * the library's loader; the plug-in's state is kept beforehand and put back when the loader
 * refuses. check walks the header and, for parameter banks, every program inside through
 * checkParameterProgram, and the end it computes must equal the file's size. saveProgram asks the
 * library for FXP data and hands it to safe_file::write.
 */
#include "editor/VstProgramFile.h"

#include "graph/SafeFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t headerSize = 28;        // magic, byte size, kind, version, id, plug-in version, count
constexpr size_t programNameSize = 28;
constexpr size_t bankReservedSize = 128;
constexpr size_t parameterProgramHeader = headerSize + programNameSize;   // 56, then the parameters
constexpr int highestVersion = 1;   // the library's loader reads no later format

// A view of the file's bytes that checks bounds; int32At itself reads four bytes unchecked, so
// every caller tests has() first.
class Reader
{
public:
    explicit Reader (const juce::MemoryBlock& d) : data (static_cast<const juce::uint8*> (d.getData())), size (d.getSize()) {}

    // Testing offset <= size first lets the second test subtract instead of add, so offset +
    // length can never overflow; e.g. size 30, offset 28, length 4: 4 <= 2 fails.
    bool has (size_t offset, size_t length) const noexcept { return offset <= size && length <= size - offset; }

    juce::int32 int32At (size_t offset) const noexcept
    {
        return (juce::int32) juce::ByteOrder::bigEndianInt (data + offset);
    }

    bool magicAt (size_t offset, const char* magic) const noexcept
    {
        return has (offset, 4) && std::memcmp (data + offset, magic, 4) == 0;
    }

    const juce::uint8* data;
    size_t size;
};

juce::Result fail (const juce::String& why) { return juce::Result::fail (why); }

// One parameter program ("FxCk") at offset; its full length in length.
juce::Result checkParameterProgram (const Reader& in, size_t offset, size_t& length)
{
    if (! in.has (offset, parameterProgramHeader))
        return fail ("The file ends inside a program header.");

    if (! in.magicAt (offset, "CcnK") || ! in.magicAt (offset + 8, "FxCk"))
        return fail ("A program inside the bank is damaged.");

    // The 28-byte name must hold a terminating zero, so a reader that stops at the zero stays
    // inside the field.
    if (std::memchr (in.data + offset + headerSize, 0, programNameSize) == nullptr)
        return fail ("A program name in the file is damaged.");

    const auto numParameters = in.int32At (offset + 24);

    // Dividing the bytes left after the 56-byte header by 4 avoids multiplying the count; e.g. 100
    // bytes from offset: at most (100 - 56) / 4 = 11 parameters.
    if (numParameters < 0 || (size_t) numParameters > (in.size - offset - parameterProgramHeader) / 4)
        return fail ("The file is shorter than its parameter count says.");

    // Three parameters give 56 + 12 = 68 bytes.
    length = parameterProgramHeader + 4 * (size_t) numParameters;
    return juce::Result::ok();
}

// Reads a regular file of at most limit bytes. A pipe, device or folder is
// refused without a read (opened without blocking, checked on the open file);
// a file that grows past the limit is refused after limit + 1 bytes.
juce::Result readRegularFile (const juce::File& file, juce::int64 limit, juce::MemoryBlock& data)
{
    // O_CLOEXEC keeps the descriptor out of child processes and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return fail (errno == ENOENT ? "The file does not exist." : "The file could not be read.");

    // Closes the descriptor on every return below.
    struct Closer { int fd; ~Closer() { ::close (fd); } } closer { fd };
    struct stat info {};

    if (::fstat (fd, &info) != 0)
        return fail ("The file could not be read.");

    if (! S_ISREG (info.st_mode))
        return fail ("This is not a regular file.");

    if ((juce::int64) info.st_size > limit)
        return fail ("The file is too large for a program or bank file.");

    // One byte more than the reported size: a read that fills the buffer shows the file grew after
    // fstat.
    data.setSize ((size_t) info.st_size + 1, false);
    size_t total = 0;

    for (;;)
    {
        if (total == data.getSize())
        {
            // A full buffer that already holds more than limit bytes is refused; otherwise it
            // grows to at most limit + 1. E.g. a 10-byte file that grew: buffer 11 full, grows to
            // 1046.
            if ((juce::int64) total > limit)
                return fail ("The file is too large for a program or bank file.");

            data.setSize (juce::jmin ((size_t) limit + 1, total * 2 + 1024), false);
        }

        const auto count = ::read (fd, static_cast<char*> (data.getData()) + total, data.getSize() - total);

        if (count == 0)
            break;

        if (count < 0)
        {
            // An interrupted read is retried.
            if (errno == EINTR)
                continue;

            return fail ("The file could not be read.");
        }

        total += (size_t) count;
    }

    // The loop can end having read exactly limit + 1 bytes.
    if ((juce::int64) total > limit)
        return fail ("The file is too large for a program or bank file.");

    data.setSize (total, false);
    return juce::Result::ok();
}
}

namespace VstProgramFile
{
Target targetFor (juce::AudioPluginInstance& plugin)
{
    Target target;
    target.uniqueId = plugin.getPluginDescription().uniqueId;
    target.numPrograms = plugin.getNumPrograms();
    target.currentProgram = plugin.getCurrentProgram();
    return target;
}

juce::Result check (const juce::MemoryBlock& data, const Target& target)
{
    const Reader in (data);

    // Size is tested before any field is read.
    if (data.getSize() > (size_t) maxFileSize)
        return fail ("The file is too large for a program or bank file.");

    if (! in.has (0, headerSize) || ! in.magicAt (0, "CcnK"))
        return fail ("This is not a VST program or bank file.");

    // The byte size counts everything after the magic and the size field; a 68-byte file must say
    // 60.
    const auto byteSize = in.int32At (4);

    // Some writers leave the byte size 0; any other value must be the rest of the file.
    if (byteSize != 0 && (byteSize < 0 || (size_t) byteSize != in.size - 8))
        return fail ("The file's length does not match its header.");

    const auto version = in.int32At (12);

    if (version < 0 || version > highestVersion)
        return fail ("The file's format version is unknown.");

    // The plug-in id sits at offset 16; a file for another plug-in stops here.
    if (in.int32At (16) != target.uniqueId)
        return fail ("The file was made for another plug-in.");

    // Read for every kind but used only by parameter banks.
    const auto count = in.int32At (24);
    size_t expected = 0;

    // A program's name is read up to its terminating zero.
    const bool isProgram = in.magicAt (8, "FxCk") || in.magicAt (8, "FPCh");

    if (isProgram && (! in.has (headerSize, programNameSize)
                      || std::memchr (in.data + headerSize, 0, programNameSize) == nullptr))
        return fail ("The file's program name is damaged.");

    if (in.magicAt (8, "FxCk"))
    {
        if (auto result = checkParameterProgram (in, 0, expected); result.failed())
            return result;
    }
    else if (in.magicAt (8, "FPCh") || in.magicAt (8, "FBCh"))
    {
        // Program chunk: name, size, data. Bank chunk: reserved bytes, size, data.
        const size_t sizeOffset = headerSize + (in.magicAt (8, "FPCh") ? programNameSize : bankReservedSize);

        if (! in.has (sizeOffset, 4))
            return fail ("The file ends inside its header.");

        const auto chunkSize = in.int32At (sizeOffset);

        if (chunkSize < 0 || ! in.has (sizeOffset + 4, (size_t) chunkSize))
            return fail ("The file is shorter than its chunk size says.");

        expected = sizeOffset + 4 + (size_t) chunkSize;
    }
    else if (in.magicAt (8, "FxBk"))
    {
        // The bank must hold between one program and as many as the plug-in has.
        if (count < 1 || count > target.numPrograms)
            return fail ("The bank's program count does not fit this plug-in.");

        if (target.currentProgram >= count)
            return fail ("The bank holds fewer programs than the plug-in's current program needs.");

        // The first program starts after the 156-byte bank header.
        size_t offset = headerSize + bankReservedSize;
        size_t firstLength = 0;

        for (int i = 0; i < count; ++i)
        {
            size_t length = 0;

            if (auto result = checkParameterProgram (in, offset, length); result.failed())
                return result;

            // The loader steps through the bank with the first program's length.
            if (i == 0)
                firstLength = length;
            else if (length != firstLength)
                return fail ("The bank's programs differ in size.");

            offset += length;
        }

        expected = offset;
    }
    else
    {
        return fail ("This is not a VST program or bank file.");
    }

    // Trailing bytes after the last structure are refused too.
    if (expected != in.size)
        return fail ("The file is longer than its content.");

    return juce::Result::ok();
}

bool canReadAndWrite (juce::AudioPluginInstance& plugin)
{
    // Only a plug-in the library hosts as VST 2 calls visitVSTClient, so any other format leaves
    // isVst2 false.
    struct Visitor : public juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient&) override { isVst2 = true; }
        bool isVst2 = false;
    };

    Visitor visitor;
    plugin.getExtensions (visitor);
    return visitor.isVst2;
}

juce::Result load (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    if (! canReadAndWrite (plugin))
        return fail ("This plug-in cannot load program files.");

    juce::MemoryBlock data;

    if (auto result = readRegularFile (file, maxFileSize, data); result.failed())
        return result;

    if (auto result = check (data, targetFor (plugin)); result.failed())
        return result;

    juce::MemoryBlock kept;
    // State taken before the load so a refusal can restore it.
    plugin.getStateInformation (kept);

    if (! juce::VSTPluginFormat::loadFromFXBFile (&plugin, data.getData(), data.getSize()))
    {
        plugin.setStateInformation (kept.getData(), (int) kept.getSize());
        return fail ("The plug-in refused the file.");
    }

    return juce::Result::ok();
}

juce::File programFileFor (const juce::File& chosen)
{
    // "lead.txt" becomes "lead.fxp"; "lead.fxp" stays.
    return chosen.hasFileExtension ("fxp") ? chosen : chosen.withFileExtension ("fxp");
}

juce::Result saveProgram (juce::AudioPluginInstance& plugin, const juce::File& chosen, juce::File& written)
{
    // Set before anything can fail, so the caller has the name on every result.
    written = programFileFor (chosen);

    juce::MemoryBlock data;

    // false asks for a single program (FXP), not a bank; an empty result counts as failure.
    if (! canReadAndWrite (plugin)
        || ! juce::VSTPluginFormat::saveToFXBFile (&plugin, data, false)
        || data.isEmpty())
        return fail ("The plug-in gave no program to save.");

    // Whole or not at all, links followed, and never killed by a file size limit.
    return safe_file::write (written, data.getData(), data.getSize());
}
}
