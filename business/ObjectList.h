#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// A list that owns its objects: whatever is still in it when it is cleared or destroyed, and whatever is deleted
// or removed from it, is destroyed with it; only extraction hands an object back, to the caller.
template <typename T>
class TObjectList {
public:
    using Itens = std::vector<std::unique_ptr<T>>;

    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    int count() const { return static_cast<int>(itens_.size()); }
    T* at(int indice) const { return itens_.at(static_cast<std::size_t>(indice)).get(); }
    T* operator[](int indice) const { return at(indice); }

    // Index of `item`, or -1 when the list does not hold it.
    int indexOf(const T* item) const
    {
        const auto it = std::find_if(itens_.begin(), itens_.end(), [item](const auto& p) { return p.get() == item; });
        return it == itens_.end() ? -1 : static_cast<int>(std::distance(itens_.begin(), it));
    }

    int add(std::unique_ptr<T> item)
    {
        itens_.push_back(std::move(item));
        return count() - 1;
    }

    void insert(int indice, std::unique_ptr<T> item) { itens_.insert(itens_.begin() + posicao(indice, count()), std::move(item)); }

    // Takes the item at `indice` out of the list and destroys it.
    void deleteAt(int indice) { itens_.erase(itens_.begin() + posicao(indice, count() - 1)); }

    // Destroys `item` if the list holds it; answers the index it had, or -1.
    int remove(const T* item)
    {
        const int indice = indexOf(item);
        if (indice >= 0)
            deleteAt(indice);
        return indice;
    }

    // Takes `item` out of the list without destroying it; empty when the list does not hold it.
    std::unique_ptr<T> extract(const T* item)
    {
        const int indice = indexOf(item);
        return indice >= 0 ? extractAt(indice) : nullptr;
    }

    std::unique_ptr<T> extractAt(int indice)
    {
        const auto it = itens_.begin() + posicao(indice, count() - 1);
        std::unique_ptr<T> item = std::move(*it);
        itens_.erase(it);
        return item;
    }

    void clear() { itens_.clear(); }

    // `menor(a, b)` answers whether a goes before b.
    void sort(const std::function<bool(const T&, const T&)>& menor)
    {
        std::sort(itens_.begin(), itens_.end(), [&menor](const auto& a, const auto& b) { return menor(*a, *b); });
    }

    auto begin() const { return itens_.cbegin(); }
    auto end() const { return itens_.cend(); }

private:
    // Range-checks an index the way at() does, so a bad index raises instead of corrupting the list.
    static std::ptrdiff_t posicao(int indice, int maximo)
    {
        if (indice < 0 || indice > maximo)
            throw std::out_of_range("TObjectList: index out of range");
        return indice;
    }

    Itens itens_;
};
