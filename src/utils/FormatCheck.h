#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

// Checks a POCO format against the types of the arguments it is given, while
// compiling: POCO's format takes each argument only at the one exact type its
// placeholder names (a std::string for %s, an int for %d, a std::size_t for %z,
// ...) and writes "[ERRFMT]" for any other, copies a placeholder without an
// argument as it stands and drops an argument without a placeholder. The log
// macros (Logging.h) check every line here, so a line that would lose a value
// does not build.
namespace Quarn::Utils::FormatCheck
{
// The kinds of argument POCO's format tells apart.
enum class Kind
{
    String,
    Bool,
    Char,
    SignedChar,
    UnsignedChar,
    Short,
    UnsignedShort,
    Int,
    Unsigned,
    Long,
    UnsignedLong,
    LongLong,
    UnsignedLongLong,
    Float,
    Double,
    LongDouble,
    CString,
    Other
};

template <typename T> constexpr Kind kindOf()
{
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, std::string>)
        return Kind::String;
    else if constexpr (std::is_same_v<U, bool>)
        return Kind::Bool;
    else if constexpr (std::is_same_v<U, char>)
        return Kind::Char;
    else if constexpr (std::is_same_v<U, signed char>)
        return Kind::SignedChar;
    else if constexpr (std::is_same_v<U, unsigned char>)
        return Kind::UnsignedChar;
    else if constexpr (std::is_same_v<U, short>)
        return Kind::Short;
    else if constexpr (std::is_same_v<U, unsigned short>)
        return Kind::UnsignedShort;
    else if constexpr (std::is_same_v<U, int>)
        return Kind::Int;
    else if constexpr (std::is_same_v<U, unsigned>)
        return Kind::Unsigned;
    else if constexpr (std::is_same_v<U, long>)
        return Kind::Long;
    else if constexpr (std::is_same_v<U, unsigned long>)
        return Kind::UnsignedLong;
    else if constexpr (std::is_same_v<U, long long>)
        return Kind::LongLong;
    else if constexpr (std::is_same_v<U, unsigned long long>)
        return Kind::UnsignedLongLong;
    else if constexpr (std::is_same_v<U, float>)
        return Kind::Float;
    else if constexpr (std::is_same_v<U, double>)
        return Kind::Double;
    else if constexpr (std::is_same_v<U, long double>)
        return Kind::LongDouble;
    else if constexpr (std::is_array_v<U> || std::is_same_v<std::decay_t<U>, char*> ||
                       std::is_same_v<std::decay_t<U>, const char*>)
        return Kind::CString;
    else
        return Kind::Other;
}

// The kinds of a call's arguments, in order.
template <typename... Args> struct Kinds
{
    static constexpr std::size_t count = sizeof...(Args);
    static constexpr Kind values[sizeof...(Args) + 1] = {kindOf<Args>()..., Kind::Other};
};

// The kinds of the arguments after a call's format; only for decltype.
template <typename Format, typename... Args> Kinds<Args...> kindsAfterFormat(const Format&, const Args&...);

// The kind of the one argument a placeholder's type letter and modifier
// ('l', 'L', 'h', '?' or none) take; Other where the letter starts no
// placeholder.
constexpr Kind wantedKind(char type, char modifier)
{
    switch (type)
    {
    case 's':
        return Kind::String;
    case 'z':
        return Kind::UnsignedLong; // std::size_t
    case 'b':
        return Kind::Bool;
    case 'c':
        return Kind::Char;
    case 'd':
    case 'i':
        return modifier == 'l'   ? Kind::Long
               : modifier == 'L' ? Kind::Long /* Poco::Int64 */
               : modifier == 'h' ? Kind::Short
                                 : Kind::Int;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        return modifier == 'l'   ? Kind::UnsignedLong
               : modifier == 'L' ? Kind::UnsignedLong /* Poco::UInt64 */
               : modifier == 'h' ? Kind::UnsignedShort
                                 : Kind::Unsigned;
    case 'e':
    case 'E':
    case 'f':
        return modifier == 'l' || modifier == 'L' ? Kind::LongDouble
               : modifier == 'h'                  ? Kind::Float
                                                  : Kind::Double;
    default:
        return Kind::Other;
    }
}

// The integers POCO's "any integer" modifier ('?') takes with d, i, o, u, x, X.
constexpr bool isAnyInteger(Kind kind)
{
    return kind == Kind::Bool || kind == Kind::Char || kind == Kind::SignedChar ||
           kind == Kind::UnsignedChar || kind == Kind::Short || kind == Kind::UnsignedShort ||
           kind == Kind::Int || kind == Kind::Unsigned || kind == Kind::Long || kind == Kind::UnsignedLong;
}

constexpr bool isIntegerType(char type)
{
    return type == 'd' || type == 'i' || type == 'o' || type == 'u' || type == 'x' || type == 'X';
}

constexpr bool takes(char type, char modifier, Kind given)
{
    if (modifier == '?' && isIntegerType(type))
        return isAnyInteger(given);
    return wantedKind(type, modifier) != Kind::Other && wantedKind(type, modifier) == given;
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Whether the format, given arguments of these kinds, writes every argument at
// its placeholder: each placeholder ("%[<index>][<flags>][<width>][.<precision>]
// [<modifier>]<type>", a '*' width or precision taking an int) has an argument
// of the one kind it takes, every argument is taken, and every '%' starts a
// placeholder or is "%%".
constexpr bool fits(const char* format, const Kind* kinds, std::size_t count)
{
    bool used[64] = {};
    if (format == nullptr || count > 64)
        return false;
    std::size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        std::size_t index = next;
        bool indexed = false;
        if (*p == '[')
        {
            index = 0;
            indexed = true;
            for (++p; isDigit(*p); ++p)
                index = index * 10 + static_cast<std::size_t>(*p - '0');
            if (*p != ']')
                return false;
            ++p;
        }
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        for (int part = 0; part < 2; ++part)
        {
            if (part == 1 && *p != '.')
                break;
            if (part == 1)
                ++p;
            if (*p == '*')
            {
                if (index >= count || kinds[index] != Kind::Int)
                    return false;
                used[index++] = true;
                ++p;
            }
            while (isDigit(*p))
                ++p;
        }
        char modifier = '\0';
        if (*p == 'l' || *p == 'L' || *p == 'h' || *p == '?')
            modifier = *p++;
        const char type = *p;
        if (type == '\0' || index >= count || !takes(type, modifier, kinds[index]))
            return false;
        used[index] = true;
        if (!indexed)
            next = index + 1;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!used[i])
            return false;
    return true;
}

template <typename... Args> constexpr bool fits(const char* format, Kinds<Args...>)
{
    return fits(format, Kinds<Args...>::values, sizeof...(Args));
}

// Whether a log line's format fits its arguments: a line without arguments is
// its text as it stands (Utils::logAt formats nothing), any other is formatted.
template <typename... Args> constexpr bool logLineFits(const char* format, Kinds<Args...> kinds)
{
    return sizeof...(Args) == 0 || fits(format, kinds);
}

// Names a failed check in the compiler's message: instantiated with false, it
// stops the build at the line whose format does not fit its arguments.
template <bool formatFitsArguments> constexpr void verify()
{
    static_assert(formatFitsArguments, "the format does not fit its arguments: POCO would write [ERRFMT], "
                                       "leave a placeholder or drop an argument (see FormatCheck.h)");
}
} // namespace Quarn::Utils::FormatCheck

// The first of a macro's arguments.
#define QUARN_FIRST_ARGUMENT(...) QUARN_FIRST_ARGUMENT_(__VA_ARGS__, unused)
#define QUARN_FIRST_ARGUMENT_(first, ...) first

// Checks, while compiling, a log line's format (the first argument) against
// the types of the arguments after it, where the format is a fixed text; one
// chosen while running (a parameter, one of two texts) is left to POCO.
#define QUARN_CHECK_LOG_FORMAT(...)                                                                          \
    ::Quarn::Utils::FormatCheck::verify<!__builtin_constant_p(QUARN_FIRST_ARGUMENT(__VA_ARGS__)) ||          \
                                        ::Quarn::Utils::FormatCheck::logLineFits(                            \
                                            QUARN_FIRST_ARGUMENT(__VA_ARGS__),                               \
                                            decltype(::Quarn::Utils::FormatCheck::kindsAfterFormat(          \
                                                __VA_ARGS__)){})>()
