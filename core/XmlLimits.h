#pragma once

#include <cstddef>
#include <string_view>

/** Bounds for XML that comes from a file the user or anyone else may have damaged (settings, dock layouts, presets,
    chains), checked before a recursive parser sees the text: a parser that descends once per open element overflows
    the stack on deep enough nesting long before any size limit is reached. Pure functions, any thread. */
namespace kelm::xml
{
/** The deepest element nesting any of our files needs: a dock layout's 32 levels inside the settings file's own
    three, with room to spare. */
inline constexpr int maximumNestingDepth = 64;

/** The deepest element nesting of text, counted as a recursive XML parser descends: an open tag ("<a ...>") goes one
    level down, a close tag ("</...>") one up, an empty-element tag ("<a/>") neither; comments, CDATA sections,
    processing instructions and document type declarations are skipped, and a quoted attribute value may hold any
    character. Malformed text still gives a number (never less than the parser would descend). Stops at the first
    level deeper than stopAbove and returns stopAbove + 1. Linear time, no allocation. */
int measureNestingDepth(std::string_view text, int stopAbove);

/** The most distinct element and attribute names a document of ours may use: JUCE's parser keeps every name in one
    process-wide sorted pool and inserts each new one in time linear in the pool, so a document of many distinct
    names parses in quadratic time. Our files use a few dozen. */
inline constexpr std::size_t maximumDistinctNames = 1024;

/** The number of distinct element and attribute names in text's tags, found as measureNestingDepth finds
    tags (a name ends at white space, "=", "/", ">" or a quote; quoted values are skipped). Stops at the first name
    past stopAbove and returns stopAbove + 1. One pass; allocates a set of views of the names. */
std::size_t countDistinctNames(std::string_view text, std::size_t stopAbove);

/** True when a processing instruction ("<?...") follows the start of the root element. None of our files holds one
    there, and JUCE's XmlDocument loops forever on one followed by text inside an element. */
bool hasProcessingInstructionInContent(std::string_view text);

/** True when text nests no deeper than maximumDepth, is at most maximumBytes long and holds no processing instruction
    inside its elements. */
bool isWithinLimits(std::string_view text, std::size_t maximumBytes, int maximumDepth = maximumNestingDepth);
} // namespace kelm::xml
