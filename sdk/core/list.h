// The library's singly linked list. A list keeps head, tail and count, so
// that appending costs the same for the ten-thousandth item as for the first. Lists of the root object own their elements (DeleteAll);
// every other list only refers to objects owned elsewhere.
#pragma once

#include <unordered_set>

template <class T>
class CTListItem {
public:
    explicit CTListItem(T* element) : m_element(element), m_next(nullptr) {}
    virtual ~CTListItem() {}

    T* GetElement() const { return m_element; }
    CTListItem* GetNext() const { return m_next; }
    void SetNext(CTListItem* next) { m_next = next; }

    void DeleteElement() {
        delete m_element;  // through the element's virtual destructor
        m_element = nullptr;
    }
    // For plain records without a virtual destructor.
    void DeleteElementPlain() {
        delete m_element;
        m_element = nullptr;
    }
    void ClearElement() { m_element = nullptr; }

private:
    T* m_element;
    CTListItem* m_next;
};

template <class T>
class CTList {
public:
    CTList() : m_head(nullptr), m_tail(nullptr), m_count(0) {}
    virtual ~CTList() { RemoveAll(); }
    CTList(const CTList&) = delete;
    CTList& operator=(const CTList&) = delete;

    CTListItem<T>* GetHead() const { return m_head; }
    int GetCount() const { return m_count; }
    // Advances with every change of the list's items, so that an index kept
    // beside the list can tell that it has to be built again.
    unsigned GetChangeCount() const { return m_changes; }

    void Add(T* element) {
        auto* item = new CTListItem<T>(element);
        if (!m_head)
            m_head = item;
        else
            m_tail->SetNext(item);
        m_tail = item;
        ++m_count;
        ++m_changes;
    }

    void Remove(T* element) {
        CTListItem<T>* previous = nullptr;
        for (CTListItem<T>* item = m_head; item; previous = item, item = item->GetNext()) {
            if (item->GetElement() != element) continue;
            if (previous)
                previous->SetNext(item->GetNext());
            else
                m_head = item->GetNext();
            if (item == m_tail) m_tail = previous;
            delete item;
            --m_count;
            ++m_changes;
            return;
        }
    }

    void RemoveAll() {
        CTListItem<T>* item = m_head;
        while (item) {
            CTListItem<T>* next = item->GetNext();
            delete item;
            item = next;
        }
        m_head = nullptr;
        m_tail = nullptr;
        m_count = 0;
        ++m_changes;
    }

    // An element that was added twice is deleted once, by its first item.
    void DeleteAll() {
        std::unordered_set<const T*> deleted;
        for (CTListItem<T>* item = m_head; item; item = item->GetNext())
            if (item->GetElement() && deleted.insert(item->GetElement()).second) item->DeleteElement();
        RemoveAll();
    }
    // Interfaces are deleted through their own deleting destructor; in C++
    // that is the same virtual destructor call.
    void DeleteAllInterfaces() { DeleteAll(); }
    void DeleteAllPlain() {
        std::unordered_set<const T*> deleted;
        for (CTListItem<T>* item = m_head; item; item = item->GetNext())
            if (item->GetElement() && deleted.insert(item->GetElement()).second) item->DeleteElementPlain();
        RemoveAll();
    }

private:
    CTListItem<T>* m_head;
    CTListItem<T>* m_tail;
    int m_count;
    unsigned m_changes = 0;
};

// Cursor over a list: First, then Next until null.
template <class T>
class CTListIterator {
public:
    explicit CTListIterator(const CTList<T>* list) : m_list(list), m_current(nullptr) {}

    T* First() {
        if (!m_list) return nullptr;
        m_current = m_list->GetHead();
        return m_current ? m_current->GetElement() : nullptr;
    }

    T* Next() {
        if (!m_current || !m_current->GetNext()) return nullptr;
        m_current = m_current->GetNext();
        return m_current->GetElement();
    }

private:
    const CTList<T>* m_list;
    CTListItem<T>* m_current;
};
