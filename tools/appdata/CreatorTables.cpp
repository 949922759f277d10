// The creator tables the bundle lists, so the embedded product tree is built at load as in the plug-in.
#include "Audio/CAudioCreatorTable.h"
#include "Core/CApplication.h"
#include "Core/CCoreCreatorTable.h"
#include "UI/CUICreatorTable.h"

extern "C" __attribute__((visibility("hidden"))) const qrv::qrvCreatorEntry* const qrvCreatorTables[] = {
    qrv::qrvCoreCreatorTable, qrv::qrvAudioCreatorTable, qrv::qrvUICreatorTable, nullptr};
