#include "core/XmlLimits.h"

#include <algorithm>
#include <unordered_set>

namespace kelm::xml
{
namespace
{
/** The position just past the first occurrence of terminator at or after from, or the end. */
std::size_t skipPast(std::string_view text, std::size_t from, std::string_view terminator)
{
    const auto found = text.find(terminator, from);
    return found == std::string_view::npos ? text.size() : found + terminator.size();
}

bool startsAt(std::string_view text, std::size_t position, std::string_view prefix)
{
    return text.substr(position, prefix.size()) == prefix;
}

/** Past a declaration ("<!DOCTYPE ...>"), whose internal subset may hold its own "<...>" and quoted text. */
std::size_t skipDeclaration(std::string_view text, std::size_t position)
{
    int open = 0;
    char quote = 0;
    for (; position < text.size(); ++position)
    {
        const char c = text[position];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '<' || c == '[')
            ++open;
        else if ((c == '>' || c == ']') && --open <= 0 && c == '>')
            return position + 1;
    }
    return text.size();
}

enum class TagKind
{
    open,
    empty,
    close,
};

/** Calls onTag(kind, body) for each tag of text in order, body being the text after "<" (after "</" for a close
    tag) up to its ">" outside quotes, or to the end for an unfinished tag (which counts as open: a parser may have
    descended into it before running out of text). Comments, CDATA sections, processing instructions and
    declarations are skipped. Stops when onTag returns false. One pass. */
template <typename OnTag>
void forEachTag(std::string_view text, OnTag&& onTag)
{
    std::size_t position = 0;
    while (position < text.size())
    {
        position = text.find('<', position);
        if (position == std::string_view::npos)
            return;
        if (startsAt(text, position, "<!--"))
            position = skipPast(text, position + 4, "-->");
        else if (startsAt(text, position, "<![CDATA["))
            position = skipPast(text, position + 9, "]]>");
        else if (startsAt(text, position, "<?"))
            position = skipPast(text, position + 2, "?>");
        else if (startsAt(text, position, "<!"))
            position = skipDeclaration(text, position);
        else if (startsAt(text, position, "</"))
        {
            const std::size_t end = skipPast(text, position + 2, ">");
            if (!onTag(TagKind::close, text.substr(position + 2, end - position - 2)))
                return;
            position = end;
        }
        else
        {
            // An open tag: to its '>' outside quotes; "/>" opens nothing.
            const std::size_t start = ++position;
            char quote = 0;
            bool closed = false;
            bool empty = false;
            for (; position < text.size(); ++position)
            {
                const char c = text[position];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    closed = true;
                    empty = text[position - 1] == '/';
                    ++position;
                    break;
                }
            }
            if (!onTag(closed && empty ? TagKind::empty : TagKind::open, text.substr(start, position - start)))
                return;
        }
    }
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

/** Past the quoted value that starts at position, or the end. */
std::size_t skipQuoted(std::string_view text, std::size_t position)
{
    const auto end = text.find(text[position], position + 1);
    return end == std::string_view::npos ? text.size() : end + 1;
}
} // namespace

int measureNestingDepth(std::string_view text, int stopAbove)
{
    int depth = 0;
    int deepest = 0;
    forEachTag(text,
               [&](TagKind kind, std::string_view)
               {
                   if (kind == TagKind::close)
                       depth = depth > 0 ? depth - 1 : 0;
                   else if (kind == TagKind::open && ++depth > deepest)
                       deepest = depth;
                   return deepest <= stopAbove;
               });
    return deepest > stopAbove ? stopAbove + 1 : deepest;
}

std::size_t countDistinctNames(std::string_view text, std::size_t stopAbove)
{
    std::unordered_set<std::string_view> names;
    forEachTag(text,
               [&](TagKind kind, std::string_view tag)
               {
                   if (kind == TagKind::close)
                       return true;
                   // The tag's name, then each attribute's name with its quoted value skipped.
                   std::size_t position = 0;
                   while (position < tag.size() && names.size() <= stopAbove)
                   {
                       const char c = tag[position];
                       if (isSpace(c) || c == '/' || c == '>' || c == '=')
                       {
                           ++position;
                           continue;
                       }
                       if (c == '"' || c == '\'')
                       {
                           position = skipQuoted(tag, position);
                           continue;
                       }
                       const std::size_t start = position;
                       while (position < tag.size() && !isSpace(tag[position]) && tag[position] != '=' &&
                              tag[position] != '/' && tag[position] != '>' && tag[position] != '"' &&
                              tag[position] != '\'')
                           ++position;
                       names.insert(tag.substr(start, position - start));
                   }
                   return names.size() <= stopAbove;
               });
    return std::min(names.size(), stopAbove + 1);
}

bool hasProcessingInstructionInContent(std::string_view text)
{
    // Past the prolog (declaration, comments, document type) to the root element's '<'.
    std::size_t position = 0;
    for (;;)
    {
        position = text.find('<', position);
        if (position == std::string_view::npos)
            return false;
        if (startsAt(text, position, "<!--"))
            position = skipPast(text, position + 4, "-->");
        else if (startsAt(text, position, "<?"))
            position = skipPast(text, position + 2, "?>");
        else if (startsAt(text, position, "<!"))
            position = skipDeclaration(text, position);
        else
            break;
    }
    return text.find("<?", position) != std::string_view::npos;
}

bool isWithinLimits(std::string_view text, std::size_t maximumBytes, int maximumDepth)
{
    return text.size() <= maximumBytes && measureNestingDepth(text, maximumDepth) <= maximumDepth &&
           !hasProcessingInstructionInContent(text);
}
} // namespace kelm::xml
