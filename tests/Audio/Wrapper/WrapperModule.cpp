// The bootstrap's creator tables of the instance tests: the executable loads like a plug-in module,
// with the shared tree "SharedData.xml" built and the application object made before main.
#include "Audio/CAudioCreatorTable.h"
#include "Core/CApplication.h"
#include "Core/CCoreCreatorTable.h"

extern "C" __attribute__((visibility("hidden"))) const qrv::qrvCreatorEntry* const qrvCreatorTables[] = {
    qrv::qrvCoreCreatorTable, qrv::qrvAudioCreatorTable, nullptr};
