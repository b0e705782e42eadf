// A type-erased, equality-comparable value: identities (`.id`, sheet items, navigation routes,
// list elements) and the values that `onChange`, `task(id:)` and `.animation(_, value:)` watch.
#pragma once

#include <any>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace ui {

namespace detail {
/// The readable name of a type ("vx::HomeView").
std::string demangle(const std::type_info& type);

template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
    out << value;
};

template <typename T>
concept EqualityComparable = requires(const T& a, const T& b) {
    { a == b } -> std::convertible_to<bool>;
};

/// Text for a value in dumps: strings quoted, streamable values streamed, others by type name.
template <typename T>
std::string describeValue(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return "\"" + value + "\"";
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
        return demangle(typeid(T)) + "(" + std::to_string(static_cast<long long>(value)) + ")";
    } else if constexpr (Streamable<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else {
        return "<" + demangle(typeid(T)) + ">";
    }
}
} // namespace detail

/// An immutable value of any equality-comparable type; two keys are equal when they hold values
/// of the same type that compare equal. An empty key equals only another empty key.
class AnyKey {
public:
    /// The empty key.
    AnyKey() = default;

    /// A key holding `value`. String literals become std::string.
    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, AnyKey>) static AnyKey of(T&& value) {
        using V = std::conditional_t<std::is_convertible_v<T, std::string> &&
                                         !std::is_same_v<std::decay_t<T>, std::string>,
                                     std::string, std::decay_t<T>>;
        static_assert(detail::EqualityComparable<V>, "an identity must be equality comparable");
        AnyKey key;
        key.holder_ = std::make_shared<const Model<V>>(V(std::forward<T>(value)));
        return key;
    }

    /// True when empty.
    bool empty() const { return holder_ == nullptr; }
    /// The held value, when it has type T.
    template <typename T>
    const T* get() const {
        if (!holder_ || holder_->type() != typeid(T))
            return nullptr;
        return &static_cast<const Model<T>*>(holder_.get())->value;
    }
    /// The type of the held value (void when empty).
    std::type_index type() const {
        return holder_ ? holder_->type() : std::type_index(typeid(void));
    }
    /// A text for dumps.
    std::string describe() const { return holder_ ? holder_->describe() : "none"; }

    friend bool operator==(const AnyKey& a, const AnyKey& b) {
        if (a.holder_ == b.holder_)
            return true;
        if (!a.holder_ || !b.holder_)
            return false;
        return a.holder_->type() == b.holder_->type() && a.holder_->equals(*b.holder_);
    }

private:
    struct Holder {
        virtual ~Holder() = default;
        virtual std::type_index type() const = 0;
        virtual bool equals(const Holder& other) const = 0;
        virtual std::string describe() const = 0;
    };
    template <typename T>
    struct Model final : Holder {
        explicit Model(T v) : value(std::move(v)) {}
        std::type_index type() const override { return typeid(T); }
        bool equals(const Holder& other) const override {
            return static_cast<bool>(value == static_cast<const Model&>(other).value);
        }
        std::string describe() const override { return detail::describeValue(value); }
        T value;
    };
    std::shared_ptr<const Holder> holder_;
};

/// The identity of an item: its `id` member when it has one, else the item itself.
template <typename T>
AnyKey identityOf(const T& item) {
    if constexpr (requires { item.id; })
        return AnyKey::of(item.id);
    else if constexpr (requires { item.id(); })
        return AnyKey::of(item.id());
    else
        return AnyKey::of(item);
}

} // namespace ui
