#pragma once
// The embedded image sets, drawn in code.
#include <memory>
#include <string>
#include <vector>

#include "Other/CImageSet.h"
#include "tools/assetgen/CFontMaker.h"

namespace qrv::assets
{

struct SNamedSet
{
    std::string file;
    std::unique_ptr<CImageSet> set;
};

/// Every embedded image set, in the order of its file name; the logo sets its name in the bold face.
std::vector<SNamedSet> buildImageSets(CFace& boldFace);

/// A small set with ranges and every layer format, for the fuzzing seeds and the tests.
void buildSampleSet(CImageSet& set);

} // namespace qrv::assets
