#pragma once

// The SendIt editor's picture, kept in the program's data.
namespace sendit_picture
{
extern const unsigned char png[];
extern const int pngSize;
constexpr int width = 187;
constexpr int height = 48;
}
