// The table of Emacs's prefix keys against the Emacs installed: every row is a prefix
// there, and Emacs -Q has no keyboard prefix the table lacks (a newer Emacs adds some:
// the table is then to grow). And the keys of numeric arguments (C-u, M-3, C--, the
// digits after them) as the installed Emacs binds them, and the counts they make.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "commands.hpp"

namespace {

using tomerin::commands::ArgumentCommand;
using tomerin::commands::emacs_argument_command;

// Every sequence of keyboard keys that leaves Emacs waiting for a further key, as
// key-description writes it: the global keymap's prefixes, the translations under
// C-x 8, and C-x @ with the modifiers it puts on the next key.
constexpr const char* list_prefixes = R"elisp(
(defun tomerin-keyboard-event-p (event)
  (or (integerp event)
      (and (symbolp event) (string-match-p "\\`\\(f[0-9]+\\|help\\)\\'" (symbol-name event)))))
(defun tomerin-walk (root map prefix)
  (map-keymap
   (lambda (event _)
     (when (and (tomerin-keyboard-event-p event) (< (length prefix) 8))
       (let* ((keys (vconcat prefix (vector event)))
              (binding (lookup-key root keys)))
         (cond ((keymapp binding)
                (princ (format "%s\n" (key-description keys)))
                (tomerin-walk root binding keys))
               ((and (symbolp binding) (string-prefix-p "event-apply-" (symbol-name binding)))
                (princ (format "%s\n" (key-description keys))))))))
   map))
(tomerin-walk global-map global-map [])
(tomerin-walk key-translation-map (lookup-key key-translation-map (kbd "C-x 8")) (kbd "C-x 8"))
(princ "C-x @\n")
(tomerin-walk function-key-map (lookup-key function-key-map (kbd "C-x @")) (kbd "C-x @"))
)elisp";

// What the keys of numeric arguments run, with and without Control and Meta: a line
// "KEYS<TAB>global command<TAB>command while an argument is typed" for each (nil where
// universal-argument-map leaves the key to the global map), and a line "where<TAB>KEYS"
// for every key the global map binds to one of the argument commands.
constexpr const char* list_argument_keys = R"elisp(
(defun tomerin-command-of (binding)
  (if (and (consp binding) (eq (car binding) 'menu-item)) (nth 2 binding) binding))
(dolist (modifiers '("" "C-" "M-" "C-M-"))
  (dolist (base '("0" "1" "2" "3" "4" "5" "6" "7" "8" "9" "-" "u" "x"))
    (let ((keys (concat modifiers base)))
      (princ (format "%s\t%s\t%s\n" keys
                     (tomerin-command-of (lookup-key global-map (kbd keys)))
                     (let ((binding (lookup-key universal-argument-map (kbd keys))))
                       (if (numberp binding) nil (tomerin-command-of binding))))))))
(dolist (command '(universal-argument digit-argument negative-argument))
  (dolist (keys (where-is-internal command global-map))
    (let ((last (aref keys (1- (length keys)))))
      (if (consp last)
          (dotimes (i (1+ (- (cdr last) (car last))))
            (let ((one (copy-sequence keys)))
              (aset one (1- (length one)) (+ (car last) i))
              (princ (format "where\t%s\n" (key-description one)))))
        (princ (format "where\t%s\n" (key-description keys)))))))
)elisp";

// The lines `emacs -Q --batch` prints for `script`; fails the test if it cannot run.
std::vector<std::string> emacs_lines(const char* script_text) {
    std::vector<std::string> lines;
    char script_path[] = "/tmp/tomerin-emacs-keys-XXXXXX";
    const int script = mkstemp(script_path);
    EXPECT_GE(script, 0) << "cannot make a file in /tmp";
    if (script < 0) return lines;
    close(script);
    std::ofstream(script_path) << script_text;
    const std::string command = std::string("emacs -Q --batch -l ") + script_path + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    EXPECT_TRUE(output) << "cannot run " << command;
    if (!output) {
        std::remove(script_path);
        return lines;
    }
    char line[512];
    while (std::fgets(line, sizeof line, output.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        lines.push_back(text);
    }
    const int status = pclose(output.release());
    std::remove(script_path);
    EXPECT_EQ(status, 0) << "emacs -Q --batch failed: " << (lines.empty() ? "" : lines.back());
    return lines;
}

TEST(EmacsPrefixes, AreTheInstalledEmacsOwn) {
    if (std::system("command -v emacs >/dev/null 2>&1") != 0) GTEST_SKIP() << "emacs is not installed";
    const std::vector<std::string> lines = emacs_lines(list_prefixes);
    const std::set<std::string> emacs(lines.begin(), lines.end());
    ASSERT_GT(emacs.size(), 10u) << "emacs listed too few prefixes";

    const auto& rows = tomerin::commands::emacs_prefixes;
    const std::set<std::string> table(rows.begin(), rows.end());
    for (const std::string& prefix : emacs) {
        EXPECT_TRUE(table.contains(prefix)) << prefix << ": a prefix of Emacs's not in the table";
    }
    for (const std::string& row : table) {
        EXPECT_TRUE(emacs.contains(row)) << row << ": in the table, but no prefix of Emacs's";
    }
}

std::string_view name_of(ArgumentCommand command) {
    switch (command) {
        case ArgumentCommand::universal_argument: return "universal-argument";
        case ArgumentCommand::universal_argument_more: return "universal-argument-more";
        case ArgumentCommand::digit_argument: return "digit-argument";
        case ArgumentCommand::negative_argument: return "negative-argument";
        case ArgumentCommand::none: break;
    }
    return "";
}

bool is_argument_command(std::string_view name) {
    return name == "universal-argument" || name == "universal-argument-more" || name == "digit-argument" ||
           name == "negative-argument";
}

TEST(EmacsArgumentKeys, AreTheInstalledEmacsOwn) {
    if (std::system("command -v emacs >/dev/null 2>&1") != 0) GTEST_SKIP() << "emacs is not installed";
    int keys_read = 0;
    int bound_keys = 0;
    for (const std::string& line : emacs_lines(list_argument_keys)) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << "emacs said: " << line;
        if (line.starts_with("where\t")) {
            const std::string keys = line.substr(tab + 1);
            const auto parsed = tomerin::commands::parse_keys(keys);
            ASSERT_TRUE(parsed) << keys;
            EXPECT_NE(emacs_argument_command(tomerin::commands::emacs_events(*parsed), false), ArgumentCommand::none)
                << keys << ": makes an argument in Emacs, not here";
            ++bound_keys;
            continue;
        }
        const std::size_t second_tab = line.find('\t', tab + 1);
        ASSERT_NE(second_tab, std::string::npos) << "emacs said: " << line;
        const std::string keys = line.substr(0, tab);
        const std::string global = line.substr(tab + 1, second_tab - tab - 1);
        const std::string typed = line.substr(second_tab + 1);
        const auto parsed = tomerin::commands::parse_keys(keys);
        ASSERT_TRUE(parsed) << keys;
        const std::u32string events = tomerin::commands::emacs_events(*parsed);
        const std::string expected_global = is_argument_command(global) ? global : "";
        EXPECT_EQ(name_of(emacs_argument_command(events, false)), expected_global) << keys << " (global map)";
        const std::string expected_typed = typed == "nil"                ? expected_global
                                           : is_argument_command(typed) ? typed
                                                                        : "";
        EXPECT_EQ(name_of(emacs_argument_command(events, true)), expected_typed)
            << keys << " (while an argument is typed)";
        ++keys_read;
    }
    EXPECT_EQ(keys_read, 4 * 13) << "emacs did not list every key asked for";
    EXPECT_GT(bound_keys, 30) << "emacs listed too few keys of numeric arguments";
}

// Sequences of argument keys, each ending in the "a" that takes what they make.
constexpr const char* counted_keys[] = {
    "C-u a", "C-u C-u a", "C-u C-u C-u a", "C-u 3 a", "C-u 1 2 a", "M-3 a", "C-3 a", "C-M-3 a", "M-3 4 a",
    "C-u 0 a", "C-u - a", "C-u - 2 a", "C-u - 0 a", "C-u - - a", "C-- a", "M-- a", "M-- 3 a", "C-M-- a",
    "C-u 3 M-- a", "C-u 3 C-u a", "C-u 3 C-u C-u a", "C-u 3 C-u M-4 a", "C-u M-2 a", "C-u - C-u a",
    "C-u - - C-u a", "C-u - - C-u 3 a",
};

TEST(EmacsArgumentCounts, AreThoseTheInstalledEmacsRepeatsALetterBy) {
    if (std::system("command -v emacs >/dev/null 2>&1") != 0) GTEST_SKIP() << "emacs is not installed";
    // For each sequence: how many a's it inserts into an empty buffer, and the count
    // Emacs refuses where it is negative (nil where it refused none).
    std::string script = "(dolist (keys '(";
    for (const char* keys : counted_keys) script += std::string("\"") + keys + "\" ";
    script += R"elisp())
  (with-temp-buffer
    (switch-to-buffer (current-buffer))
    (let ((refused (condition-case err (progn (execute-kbd-macro (kbd keys)) nil)
                     (error (let ((said (error-message-string err)))
                              (and (string-match "Negative repetition argument \\(-[0-9]+\\)" said)
                                   (match-string 1 said))))
                     (quit nil))))
      (princ (format "%s\t%d\t%s\n" keys (cl-count ?a (buffer-string)) refused)))))
)elisp";
    int read = 0;
    for (const std::string& line : emacs_lines(script.c_str())) {
        const std::size_t tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', tab + 1);
        ASSERT_NE(second_tab, std::string::npos) << "emacs said: " << line;
        const std::string keys = line.substr(0, tab);
        const long long inserted = std::stoll(line.substr(tab + 1, second_tab - tab - 1));
        const std::string refused = line.substr(second_tab + 1);
        const auto parsed = tomerin::commands::parse_keys(keys);
        ASSERT_TRUE(parsed) << keys;
        tomerin::commands::CommandSequence sequence;
        std::optional<long long> count;
        for (const tomerin::CommandKey& key : *parsed) {
            count.reset();
            if (sequence.concerns(key) && sequence.continues_command(key, tomerin::KeyBindings::emacs))
                count = sequence.count_taken();
        }
        // A letter that takes no count is typed once.
        const long long expected = count.value_or(1);
        if (expected < 0) {
            EXPECT_EQ(refused, std::to_string(expected)) << keys;
        } else {
            EXPECT_EQ(refused, "nil") << keys;
            EXPECT_EQ(inserted, expected) << keys;
        }
        ++read;
    }
    EXPECT_EQ(read, static_cast<int>(std::size(counted_keys))) << "emacs did not run every sequence";
}

}  // namespace
