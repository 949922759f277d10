#pragma once
// A small editor tree without a native window for pictures and benchmarks of the alternative readout:
// shared data, a palette of flat colours, the base font and a root view holding the fields. The
// caller lays it out, prepares and draws the fields into its own canvas.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CError.h"
#include "Core/CEventRegistry.h"
#include "Core/CMemoryReader.h"
#include "Core/CObject.h"
#include "Core/CResources.h"
#include "Other/CColor.h"
#include "Other/CLinearBitmap.h"
#include "UI/CDynamicPaletteBase.h"
#include "UI/CUICreatorTable.h"
#include "UI/CView.h"
#include "UI/CViewArea.h"
#include "UI/CWindowSharedData.h"
#include "UI/Controls/CReadOutAlt.h"
#include "tools/treec/CTreeCompiler.h"

namespace qrv::scene
{

/// Tag "scene:palette": flat ramps by name (views prefix their colour names with "Panel" and append
/// "_" and the colour state), the text colour for any other name.
class CScenePalette : public CDynamicPaletteBase
{
public:
    CScenePalette()
    {
        add("PanelText", 230, 232, 236);
        add("PanelText_Hover", 255, 214, 120);
        add("Back", 38, 42, 50);
        fallbackColor = colors["PanelText"];
    }
    void add(const char* name, int r, int g, int b)
    {
        uint8_t* t = colors[name].ensureTable();
        for (int i = 0; i < 256; ++i)
        {
            t[i * 4] = uint8_t(r);
            t[i * 4 + 1] = uint8_t(g);
            t[i * 4 + 2] = uint8_t(b);
            t[i * 4 + 3] = 255;
        }
    }
    const CColor* findColor(const CString& name, double) override
    {
        const auto it = colors.find(qrvStringToUtf8(name));
        return it != colors.end() ? &it->second : &fallbackColor;
    }
    std::map<std::string, CColor> colors;
};

inline void registerSceneCreators()
{
    static const bool done = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        static const qrvCreatorEntry table[] = {
            {"scene:palette", qrvCreateObject<CScenePalette>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        qrvRegisterCreatorTable(table);
        qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        return true;
    }();
    (void)done;
}

/// One loaded tree; "fields" is XML inside the root view "main" (width x height).
class CReadOutAltScene
{
public:
    CReadOutAltScene(const std::string& fields, int width, int height, std::string& error)
    {
        registerSceneCreators();
        m_root = new CObject();
        m_root->initAsRoot(qrvEventRegistryInit());
        const std::string xml =
            "<tree><ui:ui-event-bridge name=\"ui\"><ui:window-shared-data name=\"window-shared-data\"/>"
            "<scene:palette name=\"palette\"/><font name=\"font\"><core:object name=\"regular\" "
            "is-font-style=\"true\" file=\"../../../Gfx/Fonts/base.fnt\"/></font>"
            "<ui:view name=\"main\" is-root-view=\"true\" width=\"" +
            std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">" + fields +
            "</ui:view></ui:ui-event-bridge></tree>";
        std::vector<std::string> errors;
        if (!treec::CTreeCompiler::compile(xml, "readout-alt-scene.xml", m_bytes, errors))
        {
            error = errors.empty() ? "compile failed" : errors.front();
            return;
        }
        CMemoryReaderStatic reader(m_bytes.data(), int32_t(m_bytes.size()));
        if (CError* e = m_root->loadTree(reader, true))
        {
            CString text;
            qrvTakeErrorText(e, text, false);
            error = qrvStringToUtf8(text);
        }
    }
    ~CReadOutAltScene()
    {
        if (m_root != nullptr) m_root->destroy();
    }
    CReadOutAltScene(const CReadOutAltScene&) = delete;
    CReadOutAltScene& operator=(const CReadOutAltScene&) = delete;

    CView* main() { return dynamic_cast<CView*>(m_root->findObject(CString("ui.main"))); }
    CReadOutAlt* field(const char* name)
    {
        return dynamic_cast<CReadOutAlt*>(
            m_root->findObject(CString((std::string("ui.main.") + name).c_str())));
    }
    /// Looked up once: frames ask for it every time.
    CWindowSharedData* shared()
    {
        if (m_shared == nullptr)
            m_shared = dynamic_cast<CWindowSharedData*>(m_root->findObject(CString("ui.window-shared-data")));
        return m_shared;
    }

    /// Lays the window out at a window scale.
    std::string layout(double scale)
    {
        CView* root = main();
        if (root == nullptr || root->viewArea() == nullptr) return "no root view";
        root->viewArea()->setWindowScale(scale, scale);
        for (int i = 0; i < 3; ++i)
            if (CError* e = root->updateViewArea())
            {
                CString text;
                qrvTakeErrorText(e, text, false);
                return qrvStringToUtf8(text);
            }
        return "";
    }

    /// One frame of a field: colour states, prepare, the shared prepare pass.
    void prepare(CReadOutAlt* field)
    {
        field->prepareColorStates();
        field->prepareDraw();
        shared()->prepare(1);
    }

    /// A drawing context for the whole canvas (sector at the window origin).
    static SSectorDrawContext context(CLinearBitmap& canvas, int width, int height)
    {
        SSectorDrawContext c;
        c.sectorWidth = width;
        c.sectorHeight = height;
        c.clip = SRect{0, 0, width, height};
        c.target = &canvas;
        return c;
    }

private:
    CObject* m_root = nullptr;
    CWindowSharedData* m_shared = nullptr;
    std::vector<uint8_t> m_bytes;
};

} // namespace qrv::scene
