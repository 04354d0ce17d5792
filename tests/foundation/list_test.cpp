// The library's singly linked list and its cursor.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sdk/core/list.h"

namespace {

// The tests put element pointers in a list and check its count, its order or what its cursor
// returns. This counter rises with each Element built and falls with each one destroyed, which
// lets the third test tell a dropped list item from a deleted element. That test expects exact
// values, so every element of an earlier test must be gone by then; those live on the stack.
int g_alive = 0;

struct Element {
    explicit Element(int v) : value(v) { ++g_alive; }
    virtual ~Element() { --g_alive; }
    int value;
};

// A null from First or Next ends the loop, so an empty list gives an empty vector.
std::vector<int> Walk(const CTList<Element>* list) {
    std::vector<int> out;
    CTListIterator<Element> it(list);
    for (Element* e = it.First(); e; e = it.Next()) out.push_back(e->value);
    return out;
}

}  // namespace

TEST(List, AppendsInOrderAndKeepsDuplicates) {
    Element a(1), b(2), c(3);
    CTList<Element> list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    list.Add(&a);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(Walk(&list), (std::vector<int>{1, 2, 3, 1}));

    list.Remove(&a);  // only the first item
    EXPECT_EQ(Walk(&list), (std::vector<int>{2, 3, 1}));
    Element outsider(9);
    // Removing an element that was never added changes nothing: four added less one removed leaves
    // 3.
    list.Remove(&outsider);
    EXPECT_EQ(list.GetCount(), 3);
    // This takes the second entry for a, so the list goes from 2, 3, 1 to 2, 3.
    list.Remove(&a);
    list.Remove(&c);  // the tail
    list.Remove(&b);  // the last one
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
}

TEST(List, CursorAtTheEnds) {
    CTListIterator<Element> none(nullptr);
    EXPECT_EQ(none.First(), nullptr);
    EXPECT_EQ(none.Next(), nullptr);

    CTList<Element> list;
    CTListIterator<Element> empty(&list);
    EXPECT_EQ(empty.Next(), nullptr);  // before First
    EXPECT_EQ(empty.First(), nullptr);

    Element a(1), b(2);
    list.Add(&a);
    list.Add(&b);
    CTListIterator<Element> it(&list);
    EXPECT_EQ(it.Next(), nullptr);  // before First
    EXPECT_EQ(it.First(), &a);
    EXPECT_EQ(it.Next(), &b);
    EXPECT_EQ(it.Next(), nullptr);
    EXPECT_EQ(it.Next(), nullptr);  // stays at the end
    EXPECT_EQ(it.First(), &a);      // and starts over
}

TEST(List, RemoveAllFreesItemsAndDeleteAllTheElements) {
    {
        CTList<Element> list;
        Element* e[3] = {new Element(1), new Element(2), new Element(3)};
        for (auto* x : e) list.Add(x);
        list.RemoveAll();
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(g_alive, 3);
        // The same pointers can go in again because RemoveAll left the elements alive.
        for (auto* x : e) list.Add(x);
        list.DeleteAll();
        EXPECT_EQ(g_alive, 0);
        EXPECT_EQ(list.GetCount(), 0);
    }
    // An element added twice is deleted once.
    CTList<Element> twice;
    auto* x = new Element(7);
    twice.Add(x);
    twice.Add(new Element(8));
    twice.Add(x);
    twice.DeleteAllInterfaces();
    // Two elements were built for three entries, so 0 means one delete each.
    EXPECT_EQ(g_alive, 0);

    struct Plain {
        int v;
    };
    CTList<Plain> plain;
    auto* p = new Plain{1};
    plain.Add(p);
    plain.Add(p);
    // Plain has no counter, so only the emptied list is checked.
    plain.DeleteAllPlain();
    EXPECT_EQ(plain.GetCount(), 0);
}
