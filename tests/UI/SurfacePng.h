#pragma once
// Writes what a headless window painted as an RGB PNG, for the pictures the tests leave to look at.
#include <filesystem>
#include <string>

#include "Platform/PlatBitmap.h"
#include "tools/png/QrvPng.h"

namespace qrvtest
{

/// The surface's pixels into path (its folder is made first); false when the file was not written.
inline bool writeSurfacePng(qrv::plat::CHeadlessSurface& surface, const std::string& path)
{
    qrv::png::SPngImage image;
    image.pixels = surface.framebuffer().data();
    image.width = surface.width();
    image.height = surface.height();
    image.channels = 3;
    image.pixelBytes = 4;
    image.stride = size_t(surface.width()) * 4;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return qrv::png::writeFile(path.c_str(), image);
}

} // namespace qrvtest
