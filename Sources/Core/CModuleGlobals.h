#pragma once
// Globals of the loaded module that belong to no service: the processor count and the identity
// strings of the maker and product.
#include <cstdint>

#include "Core/CString.h"

namespace qrv
{

/// Processors online at load; sizes the render workers.
extern int32_t qrvProcessorCount;

/// Identity strings: maker "Qorvant", product category "Audio Plug-Ins", product "Pelorix",
/// plug-in format "VST3". Set at load, read-only afterwards (any thread).
extern CString& qrvMakerName;
extern CString& qrvProductCategory;
extern CString& qrvProductName;
extern CString& qrvPluginFormatName;

/// Counts the processors online.
void qrvProcessorCountInit() noexcept;
/// Sets the four identity strings (load), and releases them, last first (unload).
void qrvIdentityStringsInit();
void qrvIdentityStringsDone() noexcept;

/// The application name: maker, product and format, each followed by a blank ("Qorvant Pelorix VST3 ").
CString qrvApplicationName();

} // namespace qrv
