#pragma once
// The editor-side receiver of visualisation traffic that the audio interface client hands over.
#include "Core/CMemPool.h"

namespace qrv
{

class CError;
class CMemoryReader;

/// Implemented by the editor's visualisation exchange; called by the audio interface client on the
/// main thread, inside the client connector's dispatch. The readers stand after the message name.
class CAudioInterfaceVizProcessor : public CCheckedObject
{
public:
    virtual void onStartViz() = 0;
    virtual void onStopViz() = 0;
    virtual void onClearClient() = 0;
    virtual CError* onVizData(CMemoryReader& reader) = 0;
    virtual CError* onExportSlotNames(CMemoryReader& reader) = 0;
};

} // namespace qrv
