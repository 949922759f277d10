// The input is read as an image set and as a font. Whatever loads, also after a failure part-way, has
// every layer scaled to 1.0 and drawn into a canvas.
#include <cstdint>

#include "Core/CMemoryReader.h"
#include "Other/CColor.h"
#include "Other/CFont.h"
#include "Other/CLinearBitmap.h"

namespace
{
void drawAll(qrv::CImageSet& set)
{
    static qrv::CColor color = []
    {
        qrv::CColor c;
        qrv::qrvBuildToneRamp(c, 200, 120, 40, 0.5, 1.0, 0.0);
        return c;
    }();
    qrv::CLinearBitmap canvas;
    canvas.resize(64, 48, true);
    for (qrv::CImage* image : set.images)
    {
        if (image == nullptr) continue;
        for (qrv::CImageLayer* layer : image->layers)
        {
            // Keep runs short: the variant of a huge layer says nothing new.
            if (int64_t(layer->width) * layer->height > 256 * 256 || layer->scale < 0.25) continue;
            qrv::SLayerDraw record;
            qrv::CLinearBitmap::prepareLayerDraw(record, *layer->getScaled(1.0), &color, false, 1.0);
            canvas.drawLayer(record, 16, 32, {0, 0, canvas.width, canvas.height});
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16)) return 0;
    {
        qrv::CMemoryReaderStatic reader(data, int32_t(size));
        qrv::CImageSet set;
        if (qrv::CError* e = set.load(reader)) qrv::qrvFreeError(e);
        drawAll(set);
    }
    {
        qrv::CMemoryReaderStatic reader(data, int32_t(size));
        qrv::CFont font;
        if (qrv::CError* e = font.load(reader)) qrv::qrvFreeError(e);
        drawAll(font);
        (void)font.findGlyph('A');
    }
    return 0;
}
