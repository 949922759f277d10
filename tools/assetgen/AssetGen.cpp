// qrv_assetgen <regular.ttf> <bold.ttf> <out> [<seeds>]: writes the embedded fonts to <out>/Fonts and
// the image sets to <out>/Imagesets through their own save paths, each with its layers scaled for the
// first draw beside it, and small fuzzing seeds to <seeds>.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "Core/CWriteSeqBuffer.h"

#include "tools/assetgen/CFontMaker.h"
#include "tools/assetgen/ImageSets.h"

using namespace qrv;
using namespace qrv::assets;

namespace
{
void saveTo(CDataSet& set, const std::filesystem::path& path)
{
    if (CError* e = set.save(CString(path.string().c_str())))
    {
        qrvFreeError(e);
        throw std::runtime_error("cannot write " + path.string());
    }
}
/// The set's layers at the scale the plug-in first draws, so that it need not resample them then.
void saveVariantsTo(CImageSet& set, const std::filesystem::path& path)
{
    CWriteSeqBuffer buffer;
    CArray<uint8_t> bytes;
    if (CError* e = set.saveVariants(kImageSetVariantsScale, buffer))
    {
        qrvFreeError(e);
        throw std::runtime_error("cannot make the variants of " + path.string());
    }
    if (!buffer.copyTo(bytes)) throw std::bad_alloc();
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), bytes.count());
        if (!file.good()) throw std::runtime_error("cannot write " + path.string());
    }
    std::filesystem::rename(temporary, path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
    {
        std::fprintf(stderr, "usage: qrv_assetgen <regular.ttf> <bold.ttf> <out> [<seeds>]\n");
        return 2;
    }
    try
    {
        CFace regular(argv[1]), bold(argv[2]);
        const std::filesystem::path out = std::filesystem::absolute(argv[3]);
        std::filesystem::create_directories(out / "Fonts");
        std::filesystem::create_directories(out / "Imagesets");
        for (const SFontSpec& spec : fontSpecs())
        {
            CFont font;
            (spec.bold ? bold : regular).makeFont(font, spec);
            saveTo(font, out / "Fonts" / spec.file);
        }
        for (SNamedSet& named : buildImageSets(bold))
        {
            saveTo(*named.set, out / "Imagesets" / named.file);
            saveVariantsTo(*named.set, out / "Imagesets" / (named.file + kImageSetVariantsSuffix));
        }
        if (argc == 5)
        {
            const std::filesystem::path seeds = std::filesystem::absolute(argv[4]);
            std::filesystem::create_directories(seeds);
            CImageSet sample;
            buildSampleSet(sample);
            saveTo(sample, seeds / "sample.is");
            // A font of the few glyphs that the fallback rule needs, at a small size.
            CFont font;
            regular.makeFont(font, {"", false, 4.0, 1.0, 1.0, 3.0});
            for (int32_t c = 0; c < font.images.count(); ++c)
                if (c != 'A' && c != 'g' && c != ' ' && c != 164) font.setImage(c, nullptr);
            font.images.entries().setCount(165);
            saveTo(font, seeds / "sample.fnt");
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "qrv_assetgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
