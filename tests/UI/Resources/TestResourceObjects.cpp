/*
 * Checks how font families and image sets load from XML and from single attribute changes, against
 * one object tree that is built on first use and then shared by the tests. Tests reach it through
 * resourceTree() or the typed find(), and turn the CError pointers they get into text with
 * lines(), where an empty string means success. Some tests add children to that tree and leave
 * them there, so the names they add must not collide with those another test looks up.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/CClassRecord.h"
#include "Core/CCoreCreatorTable.h"
#include "Core/CEventRegistry.h"
#include "Core/CResources.h"
#include "UI/CUICreatorTable.h"
#include "UI/Resources/CFontObject.h"
#include "UI/Resources/CImageSetObject.h"

using namespace qrv;

namespace
{
// Takes over the error: every line is copied out with a newline after it and then the error is
// freed, so the pointer must not be used after the call. Null gives an empty string.
std::string lines(CError* e)
{
    std::string out;
    if (e == nullptr) return out;
    for (const CString* line : e->lines)
        out += qrvStringToUtf8(*line) + "\n";
    qrvFreeError(e);
    return out;
}

/// The compiled test tree as the shared tree, built once.
CObject* resourceTree()
{
    // The lambda runs on the first call only. The creator tables, the resource map and the shared
    // object are set up before loadXMLData, so they are in place while the XML builds its objects.
    static CObject* root = []
    {
        qrvRegisterCreatorTable(qrvCoreCreatorTable);
        qrvRegisterCreatorTable(qrvUICreatorTable);
        qrvResourceMapAddTable(qrvResourceMap(), qrvResourceTable);
        CObject* tree = new CObject();
        tree->initAsRoot(qrvEventRegistryInit());
        qrvSharedObject = tree;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and the lambda has to
        // return the tree.
        EXPECT_EQ("", lines(tree->loadXMLData(CString("Test/UIResources.xml"), true)));
        return tree;
    }();
    // Set on every call, not just the first, so the tests here see this tree even if the global
    // was pointed elsewhere in between.
    qrvSharedObject = root;
    return root;
}

// The cast lets null through, so a null result means either that nothing was found or that the
// object has another type.
template <class T> T* find(const char* path)
{
    return dynamic_cast<T*>(resourceTree()->findObject(CString(path)));
}

/// A face child as the trees write it.
void addFace(CObject& family, const char* style, const char* file, const char* isStyle = "true")
{
    // A failing ASSERT here leaves only this helper, not the test that called it. The child has no
    // face yet: the attributes are only stored for the family's later initChilds().
    CObject* child = nullptr;
    ASSERT_EQ("", lines(family.addChild(CString("core:object"), CString(style), &child)));
    ASSERT_EQ("", lines(child->setAttributeText(CString("is-font-style"), CString(isStyle), true)));
    ASSERT_EQ("", lines(child->setAttributeText(CString("file"), CString(file), true)));
}
} // namespace

TEST(FontObject, FamiliesLoadTheirStyleChildrenOnly)
{
    auto* base = find<CFontObject>("font.base");
    ASSERT_NE(nullptr, base);
    for (int32_t slot : {kFontStyleRegular, kFontStyleBold, kFontStyleSuperscript})
        EXPECT_NE(nullptr, base->getFace(slot)) << slot;
    // Without "is-font-style", or with it false, a child is no face even with a file.
    EXPECT_EQ(nullptr, base->getFace(kFontStyleItalic));
    EXPECT_EQ(nullptr, base->getFace(kFontStyleBoldItalic));
    // Exact comparison works because 14.5 and 9.875 have exact binary forms.
    EXPECT_EQ(14.5, base->getFace(kFontStyleRegular)->ascent);
    EXPECT_EQ(9.875, base->getFace(kFontStyleSuperscript)->ascent);
    EXPECT_NE(nullptr, base->getFace(kFontStyleRegular)->findGlyph('A'));

    auto* micro = find<CFontObject>("font.micro");
    ASSERT_NE(nullptr, micro);
    int32_t empty = 0;
    // Each comparison adds 1 for a slot without a face, so a style that is loaded or lost by
    // mistake changes the sum.
    for (int32_t slot = 0; slot < kFontStyleCount; ++slot)
        empty += micro->getFace(slot) == nullptr;
    EXPECT_EQ(4, empty);
    EXPECT_EQ(15.5, micro->getFace(kFontStyleRegular)->ascent);
    EXPECT_NE(nullptr, find<CFontObject>("font.compact")->getFace(kFontStyleSuperscript));
}

TEST(FontObject, UnknownStylesAndMissingFilesStopTheStep)
{
    CObject* tree = resourceTree();
    struct SCase
    {
        const char* style;
        const char* file;
        const char* text; // part of the error
        bool regularKept;
    };
    // The first case fails on the style name alone; the second has a known style and fails on its
    // file.
    const SCase cases[] = {
        {"oblique", "../../../Gfx/Fonts/base.fnt", "Unknown font style 'oblique'.", true},
        {"bold", "../../../Gfx/Fonts/none.fnt", "", true},
    };
    int n = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.style);
        CObject* object = nullptr;
        // Numbered names keep the families apart, since both stay in the shared tree, and give the
        // error check below a name to search for.
        const std::string name = "case" + std::to_string(n++);
        ASSERT_EQ("", lines(tree->addChild(CString("font"), CString(name.c_str()), &object)));
        auto* family = dynamic_cast<CFontObject*>(object);
        ASSERT_NE(nullptr, family);
        // The regular face goes in before the failing child, so the last check can show that a
        // failed step keeps what it had already loaded.
        addFace(*family, "regular", "../../../Gfx/Fonts/micro.fnt");
        addFace(*family, c.style, c.file);
        // The faces load here: the attribute calls in addFace must succeed even for the bad style
        // and the missing file, and the error appears only now.
        const std::string error = lines(family->initChilds());
        ASSERT_NE("", error);
        EXPECT_NE(std::string::npos, error.find(c.text)) << error;
        EXPECT_NE(std::string::npos, error.find(name)) << "the family's name is the context: " << error;
        EXPECT_EQ(c.regularKept, family->getFace(kFontStyleRegular) != nullptr);
    }
}

TEST(ImageSetObject, LoadsItsFileAndKeepsItsSetOnFailureOrWhenReadOnly)
{
    auto* knob = find<CImageSetObject>("is.knob2");
    ASSERT_NE(nullptr, knob);
    ASSERT_NE(nullptr, knob->getImageSet());
    EXPECT_EQ(6, knob->getImageSet()->getRangeStart(CString("Indicator")));
    EXPECT_EQ(nullptr, find<CImageSetObject>("is.empty")->getImageSet());

    CObject* object = nullptr;
    // A scratch object takes the changes, so the sets that other tests read from the tree stay as
    // loaded.
    ASSERT_EQ("", lines(resourceTree()->addChild(CString("imageset"), CString("scratch"), &object)));
    auto* scratch = dynamic_cast<CImageSetObject*>(object);
    ASSERT_NE(nullptr, scratch);
    ASSERT_EQ("", lines(scratch->setAttributeText(CString("file"),
                                                  CString("../../../Gfx/Imagesets/checkbox.is"), true)));
    // Kept to compare identity: the later checks want the very same set object, not an equal one
    // loaded again.
    CImageSet* first = scratch->getImageSet();
    ASSERT_NE(nullptr, first);
    // An empty name, a missing file and a read-only object all keep the set.
    EXPECT_EQ("", lines(scratch->setAttributeText(CString("file"), CString(""), true)));
    EXPECT_EQ(first, scratch->getImageSet());
    const std::string error =
        lines(scratch->setAttributeText(CString("file"), CString("../../../Gfx/Imagesets/none.is"), true));
    EXPECT_NE("", error);
    EXPECT_NE(std::string::npos, error.find("scratch")) << error;
    EXPECT_EQ(first, scratch->getImageSet());
    scratch->setReadOnly(true);
    // A read-only object ignores the new file without reporting an error, so only the unchanged
    // pointer shows that nothing was loaded.
    EXPECT_EQ("", lines(scratch->setAttributeText(CString("file"), CString("../../../Gfx/Imagesets/ruler.is"),
                                                  true)));
    EXPECT_EQ(first, scratch->getImageSet());
    scratch->setReadOnly(false);
    // The same file loads once the flag is cleared, which proves that the flag, not the file, held
    // it back before.
    ASSERT_EQ("", lines(scratch->setAttributeText(CString("file"), CString("../../../Gfx/Imagesets/ruler.is"),
                                                  true)));
    EXPECT_EQ(24, scratch->getImageSet()->images.count());
}

TEST(ImageSetObject, FindImageByRangeWithTheFallbackToSlotZero)
{
    CImageSetObject* button = find<CImageSetObject>("is.button");
    ASSERT_NE(nullptr, button);
    EXPECT_EQ(button->getImageSet()->getImage(205),
              CImageSetObject::findImage(CString("is.button"), CString("GlyphClose"), true));
    // Needed beside the comparison above, which would also hold if both sides were null.
    EXPECT_NE(nullptr, button->getImageSet()->getImage(205));
    // A missing range starts at 0, and slot 0 of "button" is empty.
    EXPECT_EQ(nullptr, CImageSetObject::findImage(CString("is.button"), CString("NoSuchRange"), true));
    // "texture" has no ranges and its one image in slot 0: the empty name falls back to it.
    CImageSet* texture = find<CImageSetObject>("is.texture")->getImageSet();
    EXPECT_EQ(texture->getImage(0), CImageSetObject::findImage(CString("is.texture"), CString("Any"), true));
    EXPECT_EQ(texture->getImage(0), CImageSetObject::findImage(CString("is.texture"), CString("Any"), false));
    // A missing range counts as 0, which in "knob2" holds the background, fallback or not.
    EXPECT_EQ(find<CImageSetObject>("is.knob2")->getImageSet()->getImage(0),
              CImageSetObject::findImage(CString("is.knob2"), CString("Missing"), false));
    EXPECT_EQ(nullptr, CImageSetObject::findImage(CString("is.plain"), CString(""), true));
    // The object exists but has no set, as the test above checks, and the lookup gives null even
    // with the fallback on.
    EXPECT_EQ(nullptr, CImageSetObject::findImage(CString("is.empty"), CString(""), true));
    EXPECT_EQ(nullptr, CImageSetObject::findImage(CString("is.nowhere"), CString(""), true));
}
