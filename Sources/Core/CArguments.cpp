/*
 * Parses a command line against declared arguments and prints the help text. Arguments are
 * declared with addRequired and addOptional, the list is filled by setArguments or addArgument,
 * and then check runs. check moves option values into their declarations and removes the options
 * from m_arguments, so that what remains lines up with the required declarations by index; a
 * second pass converts the texts through parseArgValue. A non-null result means stop, with or
 * without a message. Help text passes from printParagraph through printWord, which wraps lines by
 * a running column, to print.
 */
#include "Core/CArguments.h"

#include <cstdio>
#include <string>

#include "Core/CAttrValue.h"
#include "Core/COutputStream.h"
#include "Core/CSystem.h"

namespace qrv
{
namespace
{
constexpr const char* kArgumentsSource = "Core/CArguments";
constexpr int32_t kLineWidth = 80;

CError* fail(int32_t line, const char* message, const CString& a1 = qrvEmptyString,
             const CString& a2 = qrvEmptyString, const CString& a3 = qrvEmptyString)
{
    return qrvMakeError(nullptr, kArgumentsSource, line, qrvEmptyString, message, a1, a2, a3);
}

/// A record without message: the check ended without a fault to report (help shown).
CError* silent(int32_t line)
{
    return qrvMakeError(nullptr, kArgumentsSource, line, qrvEmptyString, qrvEmptyString);
}

CString positionText(int32_t position)
{
    return qrvStringFromInt(position);
}

// Does not compare lengths first. The caller passes "--" and a text of at least two characters, so
// charAt stays inside the text.
bool startsWith(const CString& text, const char* prefix)
{
    for (int32_t i = 0; prefix[i] != 0; ++i)
        if (text.charAt(i) != uint8_t(prefix[i])) return false;
    return true;
}

bool endsWithSlash(const CString& text)
{
    return text.length() > 0 && text.charAt(text.length() - 1) == '/';
}
} // namespace

CArguments::CArguments()
{
    // Takes both "help" and "h", so a later declaration that uses either name gets null from
    // addOptional. It also means that m_optional normally holds one entry before the caller adds
    // any.
    addOptional(CString("help"), 'h', kSwitch, CString("--help, -h: prints this information."),
                CString("false"));
}

CArguments::~CArguments() = default;

CArguments::SRequired* CArguments::addRequired(const CString& name, uint32_t type, const CString& description)
{
    SRequired* declaration = m_required.addNew();
    if (declaration == nullptr) return nullptr;
    // The order of declaration is the order on the command line: check uses this index to find the
    // argument's text once the options are taken out.
    declaration->index = uint32_t(m_required.count() - 1);
    declaration->name = name;
    declaration->type = type;
    declaration->description = description;
    return declaration;
}

// Long and short names share the map m_names, so a name must be free in both roles: after an
// option with the short name 'v', a long name "v" is refused too. Returns null for an empty or
// taken name, for a short name equal to the long one, and when memory ran out; in these cases
// nothing stays declared.
CArguments::SOptional* CArguments::addOptional(const CString& name, uint32_t shortName, uint32_t type,
                                               const CString& description, const CString& defaultText)
{
    CString shortText;
    if (shortName != 0) qrvStringAppendCodePoint(shortText, shortName);
    if (name.isEmpty() || m_names.find(name) != nullptr) return nullptr;
    if (!shortText.isEmpty() && (shortText == name || m_names.find(shortText) != nullptr)) return nullptr;

    SOptional* declaration = m_optional.addNew();
    if (declaration == nullptr) return nullptr;
    // The short name is entered in the same map as the long one, so "--h" would find the help
    // option. check compares with this field to accept "-h" and "--help" but not "--h".
    declaration->refusedName = shortText;
    declaration->type = type;
    declaration->description = description;
    declaration->valueText = defaultText;
    declaration->name = name;
    const bool entered =
        m_names.set(name, declaration) && (shortText.isEmpty() || m_names.set(shortText, declaration));
    if (!entered)
    {
        // The map holds plain pointers to declarations, so the name must leave it before the
        // declaration is removed. The short name needs no removal, because it is entered last and
        // a failure there ends the attempt.
        m_names.remove(name);
        m_optional.removeAt(m_optional.count() - 1);
        return nullptr;
    }
    return declaration;
}

bool CArguments::refuseLongName(const CString& name)
{
    // check then answers "--name" as it does an unknown name. The single-dash form does not look
    // at this set.
    return m_longRefused.set(name, 1);
}

void CArguments::setArguments(int argc, const char* const* argv)
{
    qrvStringListClear(m_arguments);
    // Starts at 1 because argv[0] is the program, not an argument. The list is cleared first, so a
    // call replaces earlier arguments, while addArgument appends.
    for (int i = 1; i < argc; ++i)
    {
        CString argument;
        qrvStringFromUtf8(argument, argv[i]);
        qrvStringListAdd(m_arguments, argument);
    }
}

bool CArguments::addArgument(const CString& argument)
{
    return qrvStringListAdd(m_arguments, argument) != nullptr;
}

// The index matches a required declaration only after check has removed the options; before that
// it is a plain place on the command line. Out of range gives the empty string. After a successful
// check, file and folder names read here have their slashes already normalised.
const CString& CArguments::requiredText(int32_t index) const noexcept
{
    if (index < 0 || index >= m_arguments.count()) return qrvEmptyString;
    return *m_arguments[index];
}

const CArguments::SOptional* CArguments::findOptional(const CString& name) const noexcept
{
    const auto* node = m_names.find(name);
    return node != nullptr ? node->value : nullptr;
}

CError* CArguments::check()
{
    const int32_t requiredCount = m_required.count();
    if (requiredCount > 0 && m_arguments.count() == 0)
    {
        printHelp(false);
        printParagraph(CString("Please specify --help or -h to get the command line information."), false,
                       false);
        return silent(__LINE__);
    }

    // i is the place in the shrinking list and p the position told to the user. For "in.txt -v
    // out.txt", with -v a switch, i goes 0, 1, 1 and p goes 1, 2, 3: removing "-v" brings
    // "out.txt" to index 1, where the second required declaration expects it.
    int32_t i = 0;
    int32_t p = 1;
    while (i < m_arguments.count())
    {
        CString& argument = *m_arguments[i];
        // The trimmed text is stored back in the list, so required values are read without outer
        // blanks as well.
        argument = qrvStringTrim(argument);

        // An empty argument fills a required place; whether it is acceptable is left to
        // parseArgValue, which knows the type.
        if (argument.isEmpty() || argument.charAt(0) != '-')
        {
            if (i >= requiredCount)
            {
                return fail(__LINE__,
                            "@qrvstr_CArguments_check_TooManyArguments Too many arguments specified in the "
                            "command line at position %1.",
                            positionText(p));
            }
            m_required[i]->position = uint32_t(p);
            ++p;
            ++i;
            continue;
        }
        if (argument.length() == 1)
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_check_InvalidArgument Invalid argument \"%1\" specified at command "
                "line position %2.",
                argument, positionText(p));
        }

        CString name;
        SOptional* option = nullptr;
        if (startsWith(argument, "--"))
        {
            // For "--" alone the name is empty, and since addOptional refuses empty names, the
            // look-up below fails and reports it.
            CStringList pieces;
            qrvStringSplit(qrvStringMid(argument, 2), pieces, '=', false, true);
            if (pieces.count() > 0) name = qrvStringTrim(*pieces[0]);
            const auto* node = m_names.find(name);
            if (node == nullptr || node->value->refusedName == name || m_longRefused.find(name) != nullptr)
            {
                return fail(__LINE__,
                            "@qrvstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" "
                            "specified at command line position %2.",
                            argument, positionText(p));
            }
            option = node->value;
            // "--name=value" gives two pieces. A switch may stand alone and then means "true", but
            // can also be written with a value, such as "--name=false". Any other option needs its
            // value after "=": unlike the short form, the long form never takes the next argument.
            if (pieces.count() == 2)
            {
                option->valueText = qrvStringTrim(*pieces[1]);
            }
            else if (pieces.count() <= 1 && option->type == kSwitch)
            {
                option->valueText = CString("true");
            }
            else
            {
                return fail(
                    __LINE__,
                    "@qrvstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at "
                    "command line position %2.",
                    argument, positionText(p));
            }
        }
        else
        {
            // Only the character after the dash is the name; whatever follows it is the value, so
            // "-ofile" sets option o to "file". A switch accepts nothing there, which is why "-ab"
            // is an error when a is a switch, not two switches in one.
            name = qrvStringMid(argument, 1, 1);
            const auto* node = m_names.find(name);
            if (node == nullptr)
            {
                return fail(__LINE__,
                            "@qrvstr_CArguments_check_InvalidArgumentName Invalid argument name in \"%1\" "
                            "specified at command line position %2.",
                            argument, positionText(p));
            }
            option = node->value;
            const CString rest = qrvStringTrim(qrvStringMid(argument, 2));
            if (option->type == kSwitch)
            {
                if (!rest.isEmpty())
                {
                    return fail(
                        __LINE__,
                        "@qrvstr_CArguments_check_UnexpectedArgValue Unexpected argument value specified "
                        "in \"%1\" at command line position %2.",
                        argument, positionText(p));
                }
                option->valueText = CString("true");
            }
            else if (!rest.isEmpty())
            {
                option->valueText = rest;
            }
            else if (i + 1 < m_arguments.count())
            {
                // The next argument is taken as it stands, even when it begins with a dash, so "-g
                // -6" gives g the text "-6". It is removed here so that the loop does not see it
                // as an argument of its own.
                option->valueText = qrvStringTrim(*m_arguments[i + 1]);
                qrvStringArrayRemoveAt(m_arguments, i + 1);
            }
            else
            {
                return fail(
                    __LINE__,
                    "@qrvstr_CArguments_check_NoArgumentValue No argument value specified in \"%1\" at "
                    "command line position %2.",
                    argument, positionText(p));
            }
        }

        // A position of -1 marks an option not met so far. Both names lead to the same
        // declaration, so giving the long form after the short one counts as a repeat; the message
        // quotes the name used the first time.
        if (option->position != -1)
        {
            return fail(__LINE__,
                        "@qrvstr_CArguments_check_RedefinedArgValue Redefining argument \"%1\"'s value at "
                        "command line position %2 is not allowed.",
                        option->givenName, positionText(p));
        }
        // Only the name is tested, so "--help=false" shows the help too. Arguments after it are
        // not looked at, while a fault in an earlier one has already ended the check.
        if (name == "h" || name == "help")
        {
            printHelp(true);
            return silent(__LINE__);
        }
        option->givenName = name;
        option->position = p;
        // `argument` refers to the element removed here and must not be used after this line. i
        // stays as it is, because the next argument has moved into this place.
        qrvStringArrayRemoveAt(m_arguments, i);
        ++p;
    }

    // Only required arguments are left now, and the loop has refused any surplus, so past this
    // test the counts are equal and every declaration index below is in range.
    if (m_arguments.count() < requiredCount)
    {
        return fail(__LINE__, "@qrvstr_CArguments_check_NotEnoughArguments Not enough required arguments "
                              "specified in the command line.");
    }

    for (SRequired* declaration : m_required)
    {
        CError* e = parseArgValue(declaration->value, *m_arguments[int32_t(declaration->index)],
                                  declaration->type, declaration->name, int32_t(declaration->position));
        if (e != nullptr) return qrvMakeError(e, kArgumentsSource, __LINE__, qrvEmptyString, qrvEmptyString);
    }
    // Options that were not given are converted as well, from their default text. A default must
    // therefore be valid for its type: a kFileName option with an empty default fails unless it is
    // given, whereas kFileNameOrEmpty passes.
    for (SOptional* declaration : m_optional)
    {
        const CString& name = declaration->givenName.isEmpty() ? declaration->name : declaration->givenName;
        CError* e = parseArgValue(declaration->value, declaration->valueText, declaration->type, name,
                                  declaration->position);
        if (e != nullptr) return qrvMakeError(e, kArgumentsSource, __LINE__, qrvEmptyString, qrvEmptyString);
    }
    return nullptr;
}

// Checks the text against its type. Switches, integers and doubles put their result in the union;
// file names, folder names and identifiers leave the union alone, and their result is the text
// itself, which is changed in place where it needs normalising.
CError* CArguments::parseArgValue(UValue& value, CString& text, uint32_t type, const CString& name,
                                  int32_t position)
{
    switch (type)
    {
    case kFileName:
    case kFileNameOrEmpty:
    case kFolderName:
    {
        for (int32_t i = 0; i < text.length(); ++i)
        {
            if (text.charAt(i) <= 30)
            {
                return fail(
                    __LINE__,
                    "@qrvstr_CArguments_parseArgValue_InvalidFileChar Argument \"%1\" specified at the "
                    "command line position %2 contains unallowed characters.",
                    name, positionText(position));
            }
        }
        // Done before the slash tests, so that a trailing backslash counts as a trailing slash.
        text = qrvStringReplaceChar(text, '\\', '/');
        if (type == kFileName && text.isEmpty())
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_parseArgValue_EmptyFileName File name argument \"%1\" specified at "
                "the command line position %2 cannot be empty.",
                name, positionText(position));
        }
        if (type != kFolderName && endsWithSlash(text))
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_parseArgValue_SlashFileName File name argument \"%1\" specified at "
                "the command line position %2 cannot end with a slash.",
                name, positionText(position));
        }
        // A folder name ends with a slash afterwards, so a file name can be appended directly:
        // "a\b" becomes "a/b/". An empty name stays empty, since adding a slash would turn it into
        // the root folder.
        if (type == kFolderName && !text.isEmpty() && !endsWithSlash(text)) qrvStringAppendChar(text, '/');
        return nullptr;
    }
    case kCIdentifier:
    {
        if (text.isEmpty())
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_parseArgValue_EmptyCIdent Argument \"%1\" specified at the command "
                "line position %2 contains an empty C identifier.",
                name, positionText(position));
        }
        const uint32_t first = text.charAt(0);
        if (!qrvIsAsciiLetter(first) && first != '_')
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_parseArgValue_CIdentNonAlpha C identifier \"%1\" specified in the "
                "\"%2\" argument at the command line position %3 cannot begin with a non-alpha character.",
                text, name, positionText(position));
        }
        for (int32_t i = 1; i < text.length(); ++i)
        {
            const uint32_t c = text.charAt(i);
            if (!qrvIsAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '_')
            {
                return fail(
                    __LINE__,
                    "@qrvstr_CArguments_parseArgValue_InvalidCIdentChar C identifier \"%1\" specified in "
                    "the \"%2\" argument at the command line position %3 contains unallowed "
                    "character(s).",
                    text, name, positionText(position));
            }
        }
        return nullptr;
    }
    case kSwitch:
    {
        bool ok = false;
        value.flag = qrvStringToBool(qrvStringToLower(text), false, &ok) ? 1 : 0;
        if (!ok)
        {
            return fail(
                __LINE__,
                "@qrvstr_CArguments_parseArgValue_InvalidBool Invalid argument \"%1\"'s boolean value "
                "\"%2\" specified at the command line position %3.",
                name, text, positionText(position));
        }
        return nullptr;
    }
    case kInteger:
    {
        bool ok = false;
        value.integer = qrvStringToInt(text, 0, &ok);
        if (!ok)
        {
            return fail(__LINE__,
                        "@qrvstr_CArguments_parseArgValue_InvalidInt Invalid argument \"%1\"'s integer value "
                        "\"%2\" specified at the command line position %3.",
                        name, text, positionText(position));
        }
        return nullptr;
    }
    case kDouble:
    {
        bool ok = false;
        const double v = qrvStringToDouble(text, &ok);
        value.real = ok ? v : 0.0;
        if (!ok)
        {
            return fail(__LINE__,
                        "@qrvstr_CArguments_parseArgValue_InvalidDouble Invalid argument \"%1\"'s floating "
                        "point value \"%2\" specified at the command line position %3.",
                        name, text, positionText(position));
        }
        return nullptr;
    }
    // Types not listed above pass unchecked, with text and value untouched.
    default:
        return nullptr;
    }
}

// --- Help --------------------------------------------------------------------------------------

void CArguments::print(const char* utf8, size_t n)
{
    if (n == 0) return;
    if (m_output != nullptr)
    {
        // A failed write of help text is dropped, as print has no way to report it.
        qrvFreeError(m_output->write(utf8, int32_t(n)));
        return;
    }
    std::fwrite(utf8, 1, n, stdout);
}

void CArguments::newLine()
{
    print("\n", 1);
}

// Prints one word, on a new line if it does not fit. column is the running place on the line, and
// its sign carries a flag between calls: negative means the last word ended with a full stop, so
// two spaces follow instead of one. After "name." it is -5; a following "abc" is printed after two
// spaces and leaves 5 + 2 + 3 = 10. At 0 no space is printed.
void CArguments::printWord(const CString& word, int32_t& column, bool indent)
{
    if (word.isEmpty()) return;
    int32_t separator = 1;
    if (column < 0)
    {
        column = -column;
        separator = 2;
    }
    else if (column == 0)
    {
        separator = 0;
    }
    const std::string text = qrvStringToUtf8(word);
    const int32_t length = word.length();
    // Lines stay below 80 columns: at column 75 a word of 4 characters gives 75 + 1 + 4 = 80 and
    // wraps. Only wrapped lines get the indent, so the first line of a paragraph stands out to the
    // left.
    if (column + separator + length >= kLineWidth)
    {
        newLine();
        if (indent) print("  ", 2);
        print(text.data(), text.size());
        // The remainder matters for a word wider than the line: 85 characters with the indent give
        // 87, so the column goes on from 7.
        column = (length + (indent ? 2 : 0)) % kLineWidth;
    }
    else
    {
        print("  ", size_t(separator));
        print(text.data(), text.size());
        column += separator + length;
    }
    if (word.charAt(length - 1) == '.') column = -column;
}

void CArguments::printParagraph(const CString& text, bool indent, bool extraNewline)
{
    CStringList words;
    qrvStringSplit(text, words, ' ', true, true);
    int32_t column = 0;
    for (const CString* word : words)
        printWord(*word, column, indent);
    newLine();
    if (extraNewline) newLine();
}

void CArguments::printHelp(bool full)
{
    // Finds the last '/' of the module path; -1 means that the whole path is the name. For
    // "/opt/tool/app" it is 9, and the name is "app".
    const int32_t slash = []
    {
        for (int32_t i = qrvModulePath.length() - 1; i >= 0; --i)
            if (qrvModulePath.charAt(i) == '/') return i;
        return -1;
    }();
    const CString program = slash < 0 ? qrvModulePath : qrvStringMid(qrvModulePath, slash + 1);

    int32_t column = 0;
    printWord(program, column, false);
    CString build("(");
    qrvStringAppend(build, m_buildText);
    qrvStringAppendChar(build, ')');
    printWord(build, column, false);
    newLine();
    newLine();

    column = 0;
    printWord(CString("Usage:"), column, true);
    printWord(program, column, true);
    for (const SRequired* declaration : m_required)
    {
        CString word("<");
        qrvStringAppend(word, declaration->name);
        qrvStringAppendChar(word, '>');
        printWord(word, column, true);
    }
    // The built-in help switch counts as one, so "[options]" appears only when the caller declared
    // an option of its own.
    if (m_optional.count() >= 2) printWord(CString("[options]"), column, true);
    newLine();
    newLine();

    printParagraph(m_description, false, true);
    // The short form ends here, after the usage line and the description; check uses it when
    // required arguments exist but the command line is empty.
    if (!full) return;

    if (m_required.count() > 0)
    {
        printParagraph(
            m_required.count() == 1
                ? CString("* Required argument:")
                : CString("* Required arguments (should be defined in a strict left-to-right order):"),
            false, false);
        for (const SRequired* declaration : m_required)
            printParagraph(declaration->description, true, false);
        newLine();
    }
    printParagraph(CString("* Optional arguments (can be defined anywhere in the command line):"), false,
                   false);
    for (const SOptional* declaration : m_optional)
        printParagraph(declaration->description, true, false);
}

} // namespace qrv
