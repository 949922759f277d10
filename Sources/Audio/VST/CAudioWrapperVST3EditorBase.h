#pragma once
// The registration point through which the binding makes its editor view: the view itself lives above
// the UI library, which the binding never links.
#include "public.sdk/source/vst/vsteditcontroller.h"

namespace qrv
{

class CAudioWrapperVST3;

/// An editor view of one instance. The instance keeps a list of its live views (added when made,
/// removed by the view's destructor) so that it can tear their trees down before it goes away.
/// Main thread.
class CAudioWrapperVST3EditorBase : public Steinberg::Vst::EditorView
{
public:
    using EditorView::EditorView;

    /// The instance terminated, or failed to start again: the view destroys its editor tree and
    /// forgets the instance, and stays detached from then on.
    virtual void onInstanceGone() = 0;
    /// The instance's main-thread timer ticked (every 20 ms): the view wakes what rests in its tree
    /// while the instance has nothing for it.
    virtual void onHostTimer() {}
};

/// Makes a detached view for an instance (reference count 1), or null.
using CAudioWrapperVST3EditorFactory = CAudioWrapperVST3EditorBase* (*)(CAudioWrapperVST3& controller);

/// Registers the editor's factory (null unregisters). Main thread, normally once at module load.
void qrvVst3SetEditorFactory(CAudioWrapperVST3EditorFactory factory) noexcept;
CAudioWrapperVST3EditorFactory qrvVst3GetEditorFactory() noexcept;

} // namespace qrv
