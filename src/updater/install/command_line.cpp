/*
 * Splits the line into words in one left-to-right pass. The optional word tells "no word yet"
 * apart from an empty quoted word, so '' yields one empty argument.
 */
#include "updater/install/command_line.hpp"

#include <optional>

namespace orvane {

Result<std::vector<std::string>> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::optional<std::string> word;  // engaged once a word has begun, "" included
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Runs of blanks produce no empty words, because the word is already disengaged.
        if (c == ' ' || c == '\t' || c == '\n') {
            if (word) words.push_back(std::move(*word));
            word.reset();
            continue;
        }
        if (!word) word.emplace();
        if (c == '\\') {
            if (++i == line.size()) return fail("the command line ends with a backslash");
            word->push_back(line[i]);
        } else if (c == '\'') {
            // Inside single quotes nothing is escaped: 'a\b' gives a\b.
            auto end = line.find('\'', i + 1);
            if (end == std::string_view::npos) return fail("the command line has an unterminated ' quote");
            word->append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == line.size()) return fail("the command line has an unterminated \" quote");
                if (line[i] == '"') break;
                // Inside double quotes a backslash escapes only what the shell lets it escape.
                if (line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$' || line[i + 1] == '`')) {
                    // For example, "a\"b" gives a"b, while "a\nb" keeps its backslash as a\nb.
                    ++i;
                }
                word->push_back(line[i]);
            }
        } else {
            word->push_back(c);
        }
    }
    if (word) words.push_back(std::move(*word));
    // This is reached for an empty or all-blank line.
    if (words.empty()) return fail("the command line is empty");
    return words;
}

}  // namespace orvane
