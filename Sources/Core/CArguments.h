#pragma once
// Command-line arguments: declarations, the check that converts every value by its type, and the help.
#include <cstdint>

#include "Core/CArray.h"
#include "Core/CError.h"
#include "Core/CString.h"
#include "Core/CTreeMap.h"

namespace qrv
{

class COutputStream;

/// Checks a command line against declared arguments. Required arguments are positional and stand in
/// their declared order; optional ones are named options given anywhere, as "--name", "--name=value",
/// "-c", "-cvalue" or "-c value". Switches take no value. Every value is converted to its declared type;
/// file and folder names are rewritten in place. Every failure is an error record naming the argument
/// and its position; asking for help prints it and ends the check with a record without message.
///
/// Each option's short name is refused in the long form ("--h" is no way to write "-h"); further names
/// can be refused there with refuseLongName. The option "help" / "h" is declared by the constructor.
/// The help goes to the standard output unless an output stream is set. One thread.
class CArguments
{
public:
    enum : uint32_t
    {
        kFileName = 1,        // not empty, no final "/"
        kFileNameOrEmpty = 2, // no final "/"
        kFolderName = 3,      // a final "/" is added
        kCIdentifier = 4,
        kSwitch = 5,
        kInteger = 6,
        kDouble = 7,
    };

    /// The converted value of a switch, an integer or a floating-point argument.
    union UValue
    {
        uint8_t flag;
        int32_t integer;
        double real;
    };
    static_assert(sizeof(UValue) == 8, "an argument value takes 8 bytes");

    struct SRequired
    {
        uint32_t index = 0;
        CString name;
        uint32_t type = 0;
        CString description;
        uint32_t position = 0;
        UValue value{};
    };

    struct SOptional
    {
        /// The name the long form refuses for this option (its short name), or empty.
        CString refusedName;
        uint32_t type = 0;
        CString description;
        /// The default until the option is given, then the given value.
        CString valueText;
        /// The name the option was given by; empty until then.
        CString givenName;
        int32_t position = -1;
        UValue value{};
        /// The long name it was declared with.
        CString name;
    };

    CArguments();
    ~CArguments();
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;

    void setDescription(const CString& description) { m_description = description; }
    void setBuildText(const CString& buildText) { m_buildText = buildText; }
    /// Declares the next positional argument; null when out of memory.
    SRequired* addRequired(const CString& name, uint32_t type, const CString& description);
    /// Declares an option with a long name and, unless shortName is 0, a one-character name.
    /// Null when a name is taken already or memory runs out.
    SOptional* addOptional(const CString& name, uint32_t shortName, uint32_t type, const CString& description,
                           const CString& defaultText);
    /// The long form refuses this name from now on.
    bool refuseLongName(const CString& name);

    /// Takes the command line, without the program's own name (argv[0]).
    void setArguments(int argc, const char* const* argv);
    bool addArgument(const CString& argument);
    CStringList& arguments() noexcept { return m_arguments; }

    /// Checks the arguments and fills every declaration's value.
    CError* check();
    /// Checks and converts one value text by its type; the name and the position serve the messages.
    static CError* parseArgValue(UValue& value, CString& text, uint32_t type, const CString& name,
                                 int32_t position);

    /// Banner, usage line and description; with full also every argument's description.
    void printHelp(bool full);
    void printParagraph(const CString& text, bool indent, bool extraNewline);
    /// Prints a word wrapped at 80 columns; a negative column means the last word ended a sentence.
    void printWord(const CString& word, int32_t& column, bool indent);

    /// The help goes to this stream instead of the standard output (null: standard output).
    void setOutput(COutputStream* output) noexcept { m_output = output; }

    int32_t requiredCount() const noexcept { return m_required.count(); }
    const SRequired* required(int32_t index) const noexcept { return m_required[index]; }
    /// The checked text of a required argument (file and folder names as rewritten).
    const CString& requiredText(int32_t index) const noexcept;
    int32_t optionalCount() const noexcept { return m_optional.count(); }
    const SOptional* optional(int32_t index) const noexcept { return m_optional[index]; }
    /// The option known by a long or short name, or null.
    const SOptional* findOptional(const CString& name) const noexcept;

private:
    void print(const char* utf8, size_t n);
    void newLine();

    CStringList m_arguments;
    CString m_description;
    CString m_buildText;
    CObjArray<SRequired> m_required;
    CObjArray<SOptional> m_optional;
    CTreeMap<CString, SOptional*> m_names;
    CTreeMap<CString, uint8_t> m_longRefused;
    COutputStream* m_output = nullptr;
};

} // namespace qrv
