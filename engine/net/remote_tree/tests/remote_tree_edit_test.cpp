// The tree engine's block-split and long-data tests on a Tree file of a
// server: the same bodies as on a local file, changes inside transactions.
#include "remote_tree_fixture.h"
#include "tree_edit_bodies.h"

namespace remote_tree_test {
namespace {

class RemoteTreeEdit : public RemoteTreeTest {
protected:
    tree_test::TreePlace on_server() const {
        return tree_test::TreePlace{[this](const std::string& f) { return remote(f); },
                                    [this](const std::string& f) { return on_disk(f); }, true};
    }
};

class RemoteTreeSplit : public RemoteTreeEdit, public ::testing::WithParamInterface<tree_test::SplitCase> {};

TEST_P(RemoteTreeSplit, FillsAndSplitsBlocksKeepingTheLevelInOrder) {
    tree_test::split_fill_body(on_server(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(RemoteTreePositions, RemoteTreeSplit, ::testing::ValuesIn(tree_test::split_cases()),
                         tree_test::split_case_name);

TEST_F(RemoteTreeEdit, LongDataOfEveryLength) {
    for (const tree_test::LongDataCase& c : tree_test::long_data_cases()) {
        SCOPED_TRACE(std::to_string(c.block_size) + " " + std::to_string(c.len));
        tree_test::long_data_body(on_server(), c);
    }
}

}  // namespace
}  // namespace remote_tree_test
