/*
 * Holds the processor count and the four identity strings, which the init functions fill at load
 * and qrvIdentityStringsDone releases in reverse order. The public references are bound at compile
 * time to the storage here, so they can be used in any static initialiser; before
 * qrvIdentityStringsInit they have no text assigned.
 */
#include "Core/CModuleGlobals.h"

#include <unistd.h>

#include "Core/CStaticGlobal.h"

namespace qrv
{

constinit int32_t qrvProcessorCount = 1;

namespace
{
constinit CStaticGlobal<CString> g_maker;
constinit CStaticGlobal<CString> g_category;
constinit CStaticGlobal<CString> g_product;
constinit CStaticGlobal<CString> g_format;
} // namespace

constinit CString& qrvMakerName = g_maker.get();
constinit CString& qrvProductCategory = g_category.get();
constinit CString& qrvProductName = g_product.get();
constinit CString& qrvPluginFormatName = g_format.get();

void qrvProcessorCountInit() noexcept
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; the count then stays at a usable 1.
    qrvProcessorCount = n > 0 ? int32_t(n) : 1;
}

void qrvIdentityStringsInit()
{
    qrvMakerName = "Qorvant";
    qrvProductCategory = "Audio Plug-Ins";
    qrvProductName = "Pelorix";
    qrvPluginFormatName = "VST3";
}

void qrvIdentityStringsDone() noexcept
{
    g_format.release();
    g_product.release();
    g_category.release();
    g_maker.release();
}

CString qrvApplicationName()
{
    CString name;
    for (const CString* part : {&qrvMakerName, &qrvProductName, &qrvPluginFormatName})
    {
        qrvStringAppend(name, *part);
        qrvStringAppendChar(name, ' ');
    }
    return name;
}

} // namespace qrv
