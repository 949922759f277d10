#pragma once
// Text views in tests: a synthetic font whose advances are chosen so that every position can be worked
// out by hand, a dynamic list driven by the test, and a fixture that loads text views headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/CMemPool.h"
#include "Other/CFont.h"
#include "Other/CImageSet.h"
#include "UI/CDynList.h"
#include "UI/CTextView.h"
#include "UI/CValueList.h"
#include "UI/Resources/CFontObject.h"
#include "ViewTestSupport.h"

namespace qrvtest
{

using namespace qrv;

/// Letters advance 8, blanks 4; ascent 9, descent 3, height 12.
constexpr double kTextLetter = 8.0;
constexpr double kTextBlank = 4.0;

inline CImage* makeTextImage(int32_t width, int32_t height, double advance, int32_t layers = 1)
{
    CImage* image = qrvNew<CImage>();
    for (int32_t k = 0; k < layers; ++k)
    {
        CImageLayer* layer = image->layers.addNew();
        layer->width = width;
        layer->height = height;
        layer->advance = advance;
        layer->colorSlot = k;
    }
    return image;
}

inline CFont* makeTextFace()
{
    CFont* face = new CFont();
    face->ascent = 9.0;
    face->descent = 3.0;
    face->riseHeight = 12.0;
    for (int32_t c = 32; c < 127; ++c)
        face->setImage(c, makeTextImage(6, 10, c == ' ' ? kTextBlank : kTextLetter));
    face->setImage(164, makeTextImage(6, 10, 9.0));
    return face;
}

/// Tag "test:dynlist": items from "items" separated by "|"; an item written "!x" is x, unavailable;
/// item k opens a sub-list when "sub-list-item" is k; "selected" is the selected index.
class CTextTestDynList : public CDynListObject
{
public:
    CError* getListItems(int32_t listId, CStringList& items) override
    {
        ++fetches;
        qrvStringListClear(items);
        const std::string all = qrvStringToUtf8(getAttrString("items"));
        if (all.empty()) return nullptr;
        size_t start = 0;
        int32_t index = 0;
        while (start <= all.size())
        {
            const size_t bar = all.find('|', start);
            std::string item = all.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            const bool unavailable = !item.empty() && item[0] == '!';
            if (unavailable) item.erase(0, 1);
            qrvStringListAdd(items, CString(item.c_str()));
            if (SDynListItem* cached = cacheItem(listId, index)) cached->unavailable = unavailable;
            ++index;
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return nullptr;
    }
    int32_t getSelectedIndex(int32_t) override { return getAttrInt("selected") - 1; }
    int32_t getSubListId(int32_t listId, int32_t item) override
    {
        if (listId == kDynListRoot) return 0;
        return item == getAttrInt("sub-list-item") - 1 ? 7 : -1;
    }
    int32_t fetches = 0;
};

/// A root tree with the window shared data, the test palette and the font "testfont" with five
/// synthetic faces; views load below the root.
class TextViewTreeTest : public ViewTreeTest
{
protected:
    void SetUp() override
    {
        static const qrvCreatorEntry table[] = {
            {"test:dynlist", qrvCreateObject<CTextTestDynList>, CObject::classSetup},
            {"", nullptr, nullptr},
        };
        static const bool done = []
        {
            qrvRegisterCreatorTable(table);
            return true;
        }();
        (void)done;
        ViewTreeTest::SetUp();
        ASSERT_EQ(loadViews("<font name=\"testfont\"/>"), "");
        font = dynamic_cast<CFontObject*>(root->findObject(CString("testfont")));
        ASSERT_NE(font, nullptr);
        for (int32_t s = 0; s < kFontStyleCount; ++s)
            font->setFace(s, makeTextFace());
    }

    /// A root text view of w x h with the font and the given attributes and children.
    CTextView* loadText(const std::string& attrs, const std::string& children = "", int w = 100, int h = 60)
    {
        const std::string xml = "<ui:textview name=\"main\" is-root-view=\"true\" width=\"" +
                                std::to_string(w) + "\" height=\"" + std::to_string(h) +
                                "\" font-name=\"testfont\" " + attrs + ">" + children + "</ui:textview>";
        const std::string error = loadViews(xml);
        EXPECT_EQ(error, "");
        return view<CTextView>("main");
    }

    static std::vector<std::string> texts(CTextView* v)
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < v->textWrapper->paragraphCount(); ++i)
        {
            const STextParagraph& p = v->textWrapper->paragraphAt(i);
            out.push_back((p.isDisabled != 0 ? "-" : "") + qrvStringToUtf8(p.text));
        }
        return out;
    }

    CFontObject* font = nullptr;
};

/// Sets an attribute from its text, as a description would.
inline CError* setAttrText(CObject* object, const char* name, const char* text)
{
    return object->setAttributeText(CString(name), CString(text), true);
}

} // namespace qrvtest
