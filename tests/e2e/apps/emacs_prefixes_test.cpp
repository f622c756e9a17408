// The table of Emacs's prefix keys against the Emacs installed: every row is a prefix
// there, and Emacs -Q has no keyboard prefix the table lacks (a newer Emacs adds some:
// the table is then to grow).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "commands.hpp"

namespace {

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

TEST(EmacsPrefixes, AreTheInstalledEmacsOwn) {
    if (std::system("command -v emacs >/dev/null 2>&1") != 0) GTEST_SKIP() << "emacs is not installed";
    char script_path[] = "/tmp/tomerin-emacs-prefixes-XXXXXX";
    const int script = mkstemp(script_path);
    ASSERT_GE(script, 0) << "cannot make a file in /tmp";
    close(script);
    std::ofstream(script_path) << list_prefixes;
    const std::string command = std::string("emacs -Q --batch -l ") + script_path + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(output) << "cannot run " << command;
    std::set<std::string> emacs;
    char line[512];
    while (std::fgets(line, sizeof line, output.get())) {
        std::string prefix(line);
        if (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
        emacs.insert(prefix);
    }
    const int status = pclose(output.release());
    std::remove(script_path);
    ASSERT_EQ(status, 0) << "emacs -Q --batch failed";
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

}  // namespace
