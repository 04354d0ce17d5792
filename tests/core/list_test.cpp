#include <gtest/gtest.h>

#include <vector>

#include "sdk/core/list.h"

namespace {

struct Counted {
    explicit Counted(int v, int* deaths) : value(v), deaths(deaths) {}
    virtual ~Counted() { ++*deaths; }
    int value;
    int* deaths;
};

std::vector<int> Values(const CTList<Counted>& list) {
    std::vector<int> out;
    CTListIterator<Counted> it(&list);
    for (Counted* c = it.First(); c; c = it.Next()) out.push_back(c->value);
    return out;
}

// The tail follows every change: appending after the last item was removed,
// or after the list was emptied, still appends at the end.
TEST(List, AppendsAtTheEndAfterRemovals) {
    int deaths = 0;
    Counted a(1, &deaths), b(2, &deaths), c(3, &deaths), d(4, &deaths);
    CTList<Counted> list;
    list.Add(&a);
    list.Add(&b);
    list.Remove(&b);  // the tail
    list.Add(&c);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3}));
    list.Remove(&a);
    list.Remove(&c);  // now empty
    list.Add(&d);
    list.Add(&a);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 1}));
    EXPECT_EQ(list.GetCount(), 2);
    list.RemoveAll();
    list.Add(&b);
    EXPECT_EQ(Values(list), (std::vector<int>{2}));
}

TEST(List, DeletesAnElementAddedTwiceOnce) {
    int deaths = 0;
    auto* shared = new Counted(1, &deaths);
    CTList<Counted> list;
    list.Add(shared);
    list.Add(new Counted(2, &deaths));
    list.Add(shared);
    list.Add(nullptr);
    list.DeleteAll();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
}

}  // namespace
