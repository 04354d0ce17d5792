// machine.json as the simulated machine reads it: a JSON value whose objects
// remember which of their keys the machine looked up. Once every facility is
// built, a key that nobody asked for is one the machine does not know (a
// misspelt `cpu.tsc_mhzz`, a key of another chip), and the profile is
// refused naming its path instead of running as if the line were not there.
//
// A copy of an object (what `value(key, default)` answers) shares the record
// of the object it was copied from, so a facility may read a copy. Walking an
// object's members (`items()`, a range-for) reads no key: a facility whose
// keys are data (register indexes, supply names) walks them with Entries().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace machine::sim {

template <class K, class V, class... Rest>
class ReadMap : public std::map<K, V, Rest...> {
    using Base = std::map<K, V, Rest...>;

public:
    ReadMap() = default;
    using Base::Base;
    ReadMap(const ReadMap& other) : Base(other), read_(other.read_) {}
    ReadMap(ReadMap&& other) noexcept : Base(std::move(other)), read_(std::move(other.read_)) {}
    ReadMap& operator=(const ReadMap& other) {
        Base::operator=(other);
        read_ = other.read_;
        return *this;
    }
    ReadMap& operator=(ReadMap&& other) noexcept {
        Base::operator=(std::move(other));
        read_ = std::move(other.read_);
        return *this;
    }
    ~ReadMap() = default;

    template <class Key>
    auto find(const Key& key) {
        Mark(key);
        return Base::find(key);
    }
    template <class Key>
    auto find(const Key& key) const {
        Mark(key);
        return Base::find(key);
    }
    template <class Key>
    auto count(const Key& key) const {
        Mark(key);
        return Base::count(key);
    }
    template <class Key>
    V& at(const Key& key) {
        Mark(key);
        return Base::at(key);
    }
    template <class Key>
    const V& at(const Key& key) const {
        Mark(key);
        return Base::at(key);
    }
    V& operator[](const K& key) {
        Mark(key);
        return Base::operator[](key);
    }
    V& operator[](K&& key) {
        Mark(key);
        return Base::operator[](std::move(key));
    }

    // Every key counts as read (the facility takes all of them).
    void MarkAll() const {
        for (const auto& entry : static_cast<const Base&>(*this)) Mark(entry.first);
    }
    // Forgets what the parser's own look-ups marked.
    void ForgetReads() const {
        if (read_) read_->clear();
    }
    bool WasRead(const K& key) const { return read_ && read_->count(key) != 0; }

private:
    template <class Key>
    void Mark(const Key& key) const {
        if (read_) read_->insert(K(key));
    }
    std::shared_ptr<std::set<K, std::less<>>> read_ = std::make_shared<std::set<K, std::less<>>>();
};

// What turns a C++ value into a profile value, and nothing the other way:
// a profile value is read only through the checked readers of sim.h
// (ProfileText, ProfileFlag, ProfileNumber, ProfileField, ...), which name
// the key of a value of the wrong type. So `get<std::string>()`,
// `value("key", std::string())` and a conversion into a C++ type do not
// compile for it, and the JSON library's own message (which names neither
// the file nor the key) cannot reach the line of a refused machine.
template <class T, class = void>
struct ProfileSerializer {
    template <class BasicJson, class U>
    static auto to_json(BasicJson& j, U&& value)
        -> decltype(nlohmann::adl_serializer<T>::to_json(j, std::forward<U>(value))) {
        nlohmann::adl_serializer<T>::to_json(j, std::forward<U>(value));
    }
};

using Json = nlohmann::basic_json<ReadMap, std::vector, std::string, bool, std::int64_t, std::uint64_t, double,
                                  std::allocator, ProfileSerializer>;

// The members of an object whose keys are data, all of them read; an empty
// walk for anything else.
inline auto Entries(const Json& object) {
    if (const auto* members = object.get_ptr<const Json::object_t*>()) members->MarkAll();
    return object.items();
}

// Parses machine.json text with no key read yet.
Json ParseProfileJson(const std::string& text);

// Throws std::runtime_error("machine.json: unknown key PATH") for the first
// key of `j` that no facility read, its path in dots (`cpu.tsc_mhzz`) with
// the index of an array's element (`drives[1].port`).
void RefuseUnreadKeys(const Json& j);

}  // namespace machine::sim
