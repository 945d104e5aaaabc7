#include "core/XmlLimits.h"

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
} // namespace

int measureNestingDepth(std::string_view text, int stopAbove)
{
    int depth = 0;
    int deepest = 0;
    std::size_t position = 0;
    while (position < text.size())
    {
        position = text.find('<', position);
        if (position == std::string_view::npos)
            break;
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
            depth = depth > 0 ? depth - 1 : 0;
            position = skipPast(text, position + 2, ">");
        }
        else
        {
            // An open tag: to its '>' outside quotes; "/>" opens nothing.
            char quote = 0;
            bool closed = false;
            bool empty = false;
            for (++position; position < text.size(); ++position)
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
            // An unfinished tag still counts: a parser may have descended into it before running out of text.
            if (!empty || !closed)
            {
                ++depth;
                if (depth > deepest)
                    deepest = depth;
                if (deepest > stopAbove)
                    return stopAbove + 1;
            }
        }
    }
    return deepest;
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
