// The scaled-layer cache: each plain-pixel layer keeps one resampled, encoded variant per scale.
#include <cmath>
#include <cstring>

#include "Core/CMemPool.h"
#include "Other/CImageLayer.h"
#include "Other/CLanczos.h"
#include "Platform/PlatLocks.h"
#include "Platform/PlatPages.h"

namespace qrv
{
namespace
{
/// Guards every layer's variant list and the free stack of resampler contexts. Never held while
/// resampling or encoding.
plat::CUnfairLock g_scaledLock;
SLanczosResampler* g_freeContexts = nullptr;

/// The pooled resampler contexts go with the module: a host may unload it and load it again.
struct SFreeContextsAtUnload
{
    ~SFreeContextsAtUnload()
    {
        while (SLanczosResampler* context = g_freeContexts)
        {
            g_freeContexts = context->next;
            delete context;
        }
    }
} g_freeContextsAtUnload;

class CScaledLockGuard
{
public:
    CScaledLockGuard() noexcept
    {
        while (!g_scaledLock.tryLock())
            plat::cpuRelax();
    }
    ~CScaledLockGuard() { g_scaledLock.unlock(); }
    CScaledLockGuard(const CScaledLockGuard&) = delete;
    CScaledLockGuard& operator=(const CScaledLockGuard&) = delete;
};

CImageLayer* findVariant(CImageLayer& layer, double s) noexcept
{
    for (CImageLayer* v : layer.variants)
        if (v->scale == s) return v;
    return nullptr;
}

/// The answer to requests that cannot have a variant of their own (a scale that is not a positive
/// number, no memory for a record): encoded, with no pixels. Shared and never changed.
CImageLayer* emptyLayer() noexcept
{
    static CImageLayer* const empty = []
    {
        static CImageLayer layer;
        layer.isEncoded = 1;
        layer.rowData.setCount(2);
        return &layer;
    }();
    return empty;
}

/// Encodes without pixels: a variant over the size cap, or whose buffer could not be had.
void makeEmpty(CImageLayer& v) noexcept
{
    v.width = 0;
    v.height = 0;
    CImageLayerData::encode(v, nullptr, v.pixelFormat * 8);
}
} // namespace

void CImageLayer::getScaledGeometry(double s, int32_t& outWidth, int32_t& outHeight, int32_t& originX,
                                    int32_t& originY, double& shiftX, double& shiftY, double& step) const
{
    if (s == scale)
    {
        outWidth = width;
        outHeight = height;
        originX = offsetX;
        originY = offsetY;
        shiftX = shiftY = 0.0;
        step = 1.0;
        return;
    }
    const double r = s * invScale;
    step = 1.0 / r;
    const double ox0 = std::floor(offsetX * r), oy0 = std::floor(offsetY * r);
    const double ox = ox0 * step - offsetX, oy = oy0 * step - offsetY;
    const double ex = (width - ox) * r, ey = (height - oy) * r;
    // The edge is cut to 1/128 of a pixel before it is rounded up, so a hair's excess adds no column.
    const double w = std::ceil(std::trunc(ex * 128.0) / 128.0), h = std::ceil(std::trunc(ey * 128.0) / 128.0);
    const double cap = double(kScaledLayerMaxSide) + 1.0;
    auto toInt = [](double v, double limit)
    { return int32_t(v > limit ? limit : (v < -limit ? -limit : v)); };
    outWidth = toInt(w, cap);
    outHeight = toInt(h, cap);
    originX = toInt(ox0, 1e9);
    originY = toInt(oy0, 1e9);
    shiftX = ox + step / 2.0 - 0.5;
    shiftY = oy + step / 2.0 - 0.5;
    if (alignFlags != 0)
    {
        const int32_t hm = alignFlags & 3, vm = (alignFlags >> 2) & 3;
        if (hm == 2) shiftX += (w - ex) * step;
        if (hm == 1) shiftX += (w - ex) * step / 2.0;
        if (vm == 2) shiftY += (h - ey) * step;
        if (vm == 1) shiftY += (h - ey) * step / 2.0;
    }
}

CImageLayer* CImageLayer::findScaled(double s)
{
    if (isEncoded) return this;
    const CScaledLockGuard guard;
    return findVariant(*this, s);
}

bool CImageLayer::addVariant(CImageLayer* variant)
{
    if (isEncoded || variant == nullptr || variant == this || variant->isEncoded == 0 ||
        !std::isfinite(variant->scale) || variant->scale <= 0.0 || variant->colorSlot != colorSlot ||
        variant->pixelFormat != pixelFormat || variant->alignFlags != alignFlags)
        return false;
    const CScaledLockGuard guard;
    return findVariant(*this, variant->scale) == nullptr && variants.add(variant);
}

CImageLayer* CImageLayer::getScaled(double s)
{
    if (isEncoded) return this;
    if (!std::isfinite(s) || s <= 0.0) return emptyLayer();
    SLanczosResampler* context;
    {
        const CScaledLockGuard guard;
        if (CImageLayer* found = findVariant(*this, s)) return found;
        context = g_freeContexts;
        if (context != nullptr) g_freeContexts = context->next;
    }
    if (context == nullptr) context = new (std::nothrow) SLanczosResampler();

    CImageLayer* v = qrvNew<CImageLayer>();
    if (v != nullptr)
    {
        v->colorSlot = colorSlot;
        v->scale = s;
        v->invScale = 1.0 / s;
        v->alignFlags = alignFlags;
        v->pixelFormat = pixelFormat;
        const int64_t sourceBytes = int64_t(width) * height * pixelFormat;
        const bool sourceSound = width >= 0 && height >= 0 && rowsSize() >= sourceBytes &&
                                 (pixelFormat == 1 || pixelFormat == 2 || pixelFormat == 4);
        if (s == scale)
        {
            v->width = width;
            v->height = height;
            v->offsetX = offsetX;
            v->offsetY = offsetY;
            if (sourceSound)
            {
                v->fillValue =
                    fillValue >= 0 ? fillValue : computeFillValue(rows(), width, height, pixelFormat);
                encode(*v, rows(), pixelFormat * 8);
            }
            else
            {
                makeEmpty(*v);
            }
        }
        else
        {
            int32_t w, h;
            double shiftX, shiftY, step;
            getScaledGeometry(s, w, h, v->offsetX, v->offsetY, shiftX, shiftY, step);
            v->width = w;
            v->height = h;
            const int64_t bytes = int64_t(w) * h * pixelFormat;
            uint8_t small[64];
            uint8_t* buffer = nullptr;
            if (sourceSound && w <= kScaledLayerMaxSide && h <= kScaledLayerMaxSide && context != nullptr)
                buffer = bytes <= 64 ? small : static_cast<uint8_t*>(qrvMemAlloc(uint64_t(bytes)));
            bool made = false;
            if (buffer != nullptr)
            {
                // The resampler writes every pixel of the fresh buffer.
                if (buffer != small) plat::prefaultWritable(buffer, size_t(bytes));
                SResampleOptions options;
                options.scaleX = options.scaleY = -step;
                options.shiftX = shiftX;
                options.shiftY = shiftY;
                options.a = 3.0;
                // A variant of no width or height has no pixels; the resampler refuses it.
                made = w == 0 || h == 0 ||
                       qrvResampleLanczos(*context, rows(), width, height, buffer, w, h, pixelFormat,
                                          &options) == h;
            }
            if (made)
            {
                v->fillValue = fillValue >= 0 ? fillValue : computeFillValue(buffer, w, h, pixelFormat);
                encode(*v, buffer, pixelFormat * 8);
            }
            else
            {
                v->fillValue = fillValue >= 0 ? fillValue : 255;
                makeEmpty(*v);
            }
            if (buffer != nullptr && buffer != small) qrvMemFree(buffer);
        }
    }

    CImageLayer* result;
    CImageLayer* discard = nullptr;
    {
        const CScaledLockGuard guard;
        if (context != nullptr)
        {
            context->next = g_freeContexts;
            g_freeContexts = context;
        }
        // Another thread may have finished the same scale meanwhile: every caller gets its variant.
        if (CImageLayer* found = findVariant(*this, s))
        {
            result = found;
            discard = v;
        }
        else if (v != nullptr && variants.add(v))
        {
            result = v;
        }
        else
        {
            result = emptyLayer();
            discard = v;
        }
    }
    qrvDelete(discard);
    return result;
}

} // namespace qrv
