// The writes to GNOME's input sources, played against a model of GNOME Shell's choice
// of the current source: the first of the sources it used most recently that is still
// listed, unless it remembers at most one, when the list's own order counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "input_sources.hpp"

namespace tomerin::platform::ibus {
namespace {

const InputSource es{"xkb", "es"};
const InputSource us{"xkb", "us"};
const InputSource greek{"xkb", "gr+polytonic"};
const InputSource pinyin{"ibus", "pinyin"};

struct ShellModel {
    InputSources recent;  // most recently used first

    InputSource current() const { return recent.empty() ? InputSource{} : recent.front(); }

    void sources_changed(const InputSources& sources) {
        InputSources order;
        InputSources rest = sources;
        if (recent.size() > 1) {
            for (const InputSource& source : recent) {
                auto found = std::find(rest.begin(), rest.end(), source);
                if (found != rest.end()) {
                    order.push_back(source);
                    rest.erase(found);
                }
            }
        }
        order.insert(order.end(), rest.begin(), rest.end());
        recent = order;
    }
};

TEST(InputSources, TomerinBecomesCurrentAndTheUserGetsTheirListAndCurrentSourceBack) {
    const InputSources lists[] = {
        {es, us},
        {us, es, pinyin},
        {es},
        {},
        {greek, tomerin_source, us},  // Tomerin already listed by the user
    };
    for (const InputSources& user : lists) {
        for (std::size_t current = 0; current < std::max<std::size_t>(user.size(), 1); ++current) {
            ShellModel shell;
            shell.sources_changed(user);
            if (!user.empty()) {
                // The user last switched to this one.
                auto it = std::find(shell.recent.begin(), shell.recent.end(), user[current]);
                std::rotate(shell.recent.begin(), it, it + 1);
            }
            const InputSources recent_before = shell.recent;
            const InputSource current_before = shell.current();

            InputSources written;
            for (const InputSources& write : selecting_writes(user, user)) {
                shell.sources_changed(write);
                written = write;
            }
            EXPECT_EQ(shell.current(), tomerin_source);
            EXPECT_EQ(without_tomerin(written), without_tomerin(user))
                << "the user's sources stay listed while Tomerin runs";

            InputSources now = written;
            for (const InputSources& write :
                 restoring_writes(user, recent_before, written, written)) {
                shell.sources_changed(write);
                now = write;
            }
            EXPECT_EQ(now, user);
            if (!user.empty() && current_before != tomerin_source) {
                EXPECT_EQ(shell.current(), current_before);
            }
            EXPECT_NE(shell.current(), tomerin_source) << "IBus would start Tomerin again";
        }
    }
}

TEST(InputSources, OneWriteWhileTheShellRemembersOneSourceAtMost) {
    // Each write has IBus make the engine afresh, and the keys the one it replaces has
    // just handled were lost: a single write wherever the shell allows it.
    for (const InputSources& user : {InputSources{us}, InputSources{}}) {
        ShellModel shell;
        shell.sources_changed(user);
        const auto writes = selecting_writes(user, user);
        ASSERT_EQ(writes.size(), 1u);
        shell.sources_changed(writes.front());
        EXPECT_EQ(shell.current(), tomerin_source);
    }
    // The list a Tomerin that was killed left behind: the shell remembers two.
    ShellModel shell;
    shell.sources_changed({us, tomerin_source});
    for (const InputSources& write : selecting_writes({us}, {us, tomerin_source})) {
        shell.sources_changed(write);
    }
    EXPECT_EQ(shell.current(), tomerin_source);
}

TEST(InputSources, TomerinChosenByTheUserIsNotLeftCurrent) {
    // The user chose Tomerin among their sources, which started it.
    const InputSources user{es, tomerin_source, us};
    const InputSources written = selecting_writes(user, user).back();
    const auto writes = restoring_writes(user, {tomerin_source, us, es}, written, written);
    EXPECT_EQ(writes.back(), user);
    EXPECT_EQ(writes.front(), (InputSources{us}));

    const auto alone = restoring_writes({tomerin_source}, {tomerin_source},
                                        selecting_writes({tomerin_source}, {tomerin_source}).back(),
                                        selecting_writes({tomerin_source}, {tomerin_source}).back());
    EXPECT_EQ(alone, (std::vector<InputSources>{{}}));
}

TEST(InputSources, AChangeTheUserMadeMeanwhileIsKept) {
    const InputSources user{es, us};
    InputSources written = selecting_writes(user, user).back();
    InputSources edited = written;
    edited.push_back(pinyin);
    const auto writes = restoring_writes(user, {us, es}, written, edited);
    EXPECT_EQ(writes.back(), (InputSources{es, us, pinyin}));
    EXPECT_EQ(writes.front(), (InputSources{us}));
}

}  // namespace
}  // namespace tomerin::platform::ibus
