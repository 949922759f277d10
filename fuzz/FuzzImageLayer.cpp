// The input is an image layer's stream form. A layer that loads is drawn (run-length rows) or scaled
// to two scales and its variants drawn (raw rows), clipped at a position taken from its own bytes.
#include <cstdint>
#include <cstdlib>

#include "Core/CMemoryReader.h"
#include "Other/CColor.h"
#include "Other/CImageLayer.h"
#include "Other/CLinearBitmap.h"

namespace
{
void drawInto(qrv::CLinearBitmap& canvas, const qrv::CImageLayer& layer, const qrv::CColor& color, int32_t x,
              int32_t y, double opacity)
{
    qrv::SLayerDraw record;
    qrv::CLinearBitmap::prepareLayerDraw(record, layer, &color, false, opacity);
    canvas.drawLayer(record, x, y, {3, 2, canvas.width - 6, canvas.height - 4});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 16)) return 0;
    const int32_t x = int8_t(data[0]), y = int8_t(data[1]);
    const double opacity = data[2] / 255.0;
    qrv::CMemoryReaderStatic reader(data + 3, int32_t(size - 3));
    qrv::CImageLayer layer;
    if (qrv::CError* e = layer.load(reader))
    {
        qrv::qrvFreeError(e);
        return 0;
    }
    static qrv::CColor color = []
    {
        qrv::CColor c;
        qrv::qrvBuildToneRamp(c, 200, 120, 40, 0.5, 1.0, 0.0);
        return c;
    }();
    qrv::CLinearBitmap canvas;
    canvas.resize(80, 60, true);
    if (layer.isEncoded)
    {
        drawInto(canvas, layer, color, x, y, opacity);
        return 0;
    }
    // Keep runs short: a variant is at most a few times the source.
    if (int64_t(layer.width) * layer.height > 128 * 128 || layer.scale < 0.25) return 0;
    for (double s : {1.0, 1.5})
    {
        const qrv::CImageLayer* v = layer.getScaled(s);
        if (v == nullptr || !v->isEncoded) std::abort();
        drawInto(canvas, *v, color, x, y, opacity);
    }
    return 0;
}
