#pragma once

#include <juce_graphics/juce_graphics.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace testing_support
{
// The screen's pixels in area (screen coordinates), row by row as 32-bit
// values; none when the server refuses the area.
inline std::vector<unsigned long> pixelsOf (Display* display, juce::Rectangle<int> area)
{
    std::vector<unsigned long> pixels;

    if (auto* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                 (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
    {
        pixels.reserve ((size_t) area.getWidth() * (size_t) area.getHeight());

        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));

        XDestroyImage (image);
    }

    return pixels;
}

// How many pixels differ between two readings of one area (all of them when
// the sizes differ).
inline int differingPixels (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    if (a.size() != b.size())
        return (int) juce::jmax (a.size(), b.size());

    int count = 0;
    for (size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i] ? 1 : 0;
    return count;
}

// The screen's area as a PNG file (to see what a test did); false when the
// area could not be read or the file not written.
inline bool writeScreenPng (Display* display, juce::Rectangle<int> area, const juce::File& file)
{
    const auto pixels = pixelsOf (display, area);

    if (pixels.empty())
        return false;

    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) (pixels[(size_t) (y * area.getWidth() + x)] | 0xff000000u)));

    file.deleteFile();
    juce::PNGImageFormat png;
    auto stream = file.createOutputStream();
    return stream != nullptr && png.writeImageToStream (image, *stream);
}
} // namespace testing_support
