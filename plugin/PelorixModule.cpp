// The module's main unit: the creator table of every library the module links, in load order. The
// entry points come with the VST3 binding (VSTModuleEntry.cpp) and the resource table with the build
// step; everything else stays hidden.
#include "Audio/CAudioCreatorTable.h"
#include "Core/CApplication.h"
#include "Core/CCoreCreatorTable.h"
#include "Editor/CAudioWrapperVST3Editor.h"
#include "UI/CUICreatorTable.h"

extern "C" __attribute__((visibility("hidden"))) const qrv::qrvCreatorEntry* const qrvCreatorTables[] = {
    qrv::qrvCoreCreatorTable, qrv::qrvAudioCreatorTable, qrv::qrvUICreatorTable, nullptr};

namespace
{
// The binding reaches the editor view through its registration point.
__attribute__((constructor)) void registerEditorView()
{
    qrv::CAudioWrapperVST3Editor::registerWithBinding();
}
} // namespace
