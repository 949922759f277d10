#pragma once
// What the scenes and the description mode of qrv_viewshot share: a palette of flat ramps, loading
// trees, drawing a view tree in order over a checker, and writing pictures.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPaletteBase.h"

namespace qrv
{
class CError;
class CObject;
class CView;
class CWindowSharedData;
} // namespace qrv

namespace qrv::shots
{

/// Tag "shot:palette": ramps by name. Its "colors" attribute ("Name=r,g,b;...") adds ramps too.
class CShotPalette : public CDynamicPaletteBase
{
public:
    const CColor* findColor(const CString& name, double) override;
    /// A shaded ramp starts from a darker tone of the colour, so image layers show their shading;
    /// a plain one runs from black to the colour.
    void add(const char* name, int r, int g, int b, bool shaded);
    CError* init() override;

    std::map<std::string, CColor> colors;
};

/// Registers the core and UI creator tables and the tool's own tags (once).
void registerShotCreators();
/// Compiles xml (kept alive in kept) and loads it into root; false with the reason on stderr.
bool loadXml(CObject* root, std::vector<std::vector<uint8_t>>& kept, const std::string& xml,
             const char* name);
/// Loads a compiled description; false with the reason on stderr.
bool loadBytes(CObject* root, const std::vector<uint8_t>& bytes);
/// Prepares every view of the tree (one prepare pass for all when shared is given), then draws them
/// in tree order, each inside its visible region, over a checker of light and dark.
void drawTree(CView& rootView, CWindowSharedData* shared, CLinearBitmap& out, uint8_t light, uint8_t dark);
/// Writes frames side by side, 4 pixels apart, as an RGB PNG, and prints the path.
bool writeStrip(const std::string& path, const std::vector<const CLinearBitmap*>& frames);

/// A file of Resources/ (relative name) as text; empty when it cannot be read.
std::string resourceText(const std::string& name);

/// A scene over the product's fragments: the shared tree is compiled and stands as the process's
/// shared object while the scene lives; the editor tree is compiled once and loaded per picture.
class CResourceScene
{
public:
    using Root = std::unique_ptr<CObject, void (*)(CObject*)>;

    CResourceScene() = default;
    ~CResourceScene();
    CResourceScene(const CResourceScene&) = delete;
    CResourceScene& operator=(const CResourceScene&) = delete;

    /// Compiles both trees (includes read from Resources/) and loads the shared one; false with the
    /// reason on stderr.
    bool build(const std::string& shared, const std::string& editor, const char* name);
    /// A fresh editor root with an empty scheme applied, so colours are the description's own; an
    /// empty owner with the reason on stderr.
    Root loadEditor();

private:
    std::vector<uint8_t> m_editorBytes;
    CObject* m_sharedRoot = nullptr;
    CObject* m_savedShared = nullptr;
};

/// The scenes: each writes its pictures into folder (an absolute path); 0 when all were written.
int viewScene(const std::string& folder);
int frameScene(const std::string& folder);
int paletteScene(const std::string& folder);
int textScene(const std::string& folder);
int colorEditorScene(const std::string& folder);
int selectorScene(const std::string& folder);
int knobScene(const std::string& folder);

} // namespace qrv::shots
