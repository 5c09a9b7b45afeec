#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace tarvex {

// An ordered sequence kept in chunks of at most kChunk elements, each allocated once at full size.
// Appending never moves what is stored, and an insertion in the middle moves at most one chunk and the
// chunk table, so a list of a million entries has no growth or insertion pause. Index access costs a
// binary search over the chunk table.
template <class T, size_t kChunk = 1024> class ChunkedList
{
public:
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    void clear()
    {
        m_chunks.clear();
        m_chunks.shrink_to_fit();
        m_ends.clear();
        m_ends.shrink_to_fit();
        m_size = 0;
    }

    const T &operator[](size_t index) const
    {
        const auto [chunk, offset] = locate(index);
        return (*m_chunks[chunk])[offset];
    }
    T &operator[](size_t index)
    {
        const auto [chunk, offset] = locate(index);
        return (*m_chunks[chunk])[offset];
    }
    const T &back() const { return m_chunks.back()->back(); }

    void push_back(T value)
    {
        if (m_chunks.empty() || m_chunks.back()->size() == kChunk) {
            m_chunks.push_back(newChunk());
            m_ends.push_back(m_size);
        }
        m_chunks.back()->push_back(std::move(value));
        ++m_ends.back();
        ++m_size;
    }

    // Moves the other list's elements to the end of this one by their chunks, copying none of them;
    // the other list is left empty.
    void splice(ChunkedList &&other)
    {
        for (std::unique_ptr<Chunk> &chunk : other.m_chunks) {
            m_size += chunk->size();
            m_ends.push_back(m_size);
            m_chunks.push_back(std::move(chunk));
        }
        other.clear();
    }

    void insert(size_t index, T value)
    {
        if (index >= m_size) {
            push_back(std::move(value));
            return;
        }
        auto [chunk, offset] = locate(index);
        if (m_chunks[chunk]->size() == kChunk) {
            // Split the full chunk in two halves; the value goes into the half that holds its place.
            auto upper = newChunk();
            Chunk &full = *m_chunks[chunk];
            const size_t half = kChunk / 2;
            std::move(full.begin() + half, full.end(), std::back_inserter(*upper));
            full.resize(half);
            m_chunks.insert(m_chunks.begin() + chunk + 1, std::move(upper));
            m_ends.insert(m_ends.begin() + chunk, m_ends[chunk] - (kChunk - half));
            if (offset >= half) {
                ++chunk;
                offset -= half;
            }
        }
        Chunk &target = *m_chunks[chunk];
        target.insert(target.begin() + offset, std::move(value));
        for (size_t i = chunk; i < m_ends.size(); ++i)
            ++m_ends[i];
        ++m_size;
    }

    void erase(size_t index)
    {
        const auto [chunk, offset] = locate(index);
        Chunk &target = *m_chunks[chunk];
        target.erase(target.begin() + offset);
        for (size_t i = chunk; i < m_ends.size(); ++i)
            --m_ends[i];
        --m_size;
        if (target.empty()) {
            m_chunks.erase(m_chunks.begin() + chunk);
            m_ends.erase(m_ends.begin() + chunk);
        }
    }

    // The first index whose element is not before `key` by `before(element, key)`, as std::lower_bound.
    template <class K, class Before> size_t lowerBound(const K &key, Before before) const
    {
        const auto chunkIt = std::partition_point(
            m_chunks.begin(), m_chunks.end(), [&](const std::unique_ptr<Chunk> &c) { return before(c->back(), key); });
        if (chunkIt == m_chunks.end())
            return m_size;
        const size_t chunk = size_t(chunkIt - m_chunks.begin());
        const Chunk &c = **chunkIt;
        const size_t offset = size_t(std::lower_bound(c.begin(), c.end(), key, before) - c.begin());
        return startOf(chunk) + offset;
    }

    // Calls f(element, index) for the elements from `first` on, in order, until f returns false.
    template <class F> void forEachFrom(size_t first, F f) const
    {
        if (first >= m_size)
            return;
        auto [chunk, offset] = locate(first);
        size_t index = first;
        for (; chunk < m_chunks.size(); ++chunk, offset = 0) {
            const Chunk &c = *m_chunks[chunk];
            for (size_t i = offset; i < c.size(); ++i, ++index) {
                if (!f(c[i], index))
                    return;
            }
        }
    }

    template <class F> void forEachFrom(size_t first, F f)
    {
        std::as_const(*this).forEachFrom(
            first, [&](const T &element, size_t index) { return f(const_cast<T &>(element), index); });
    }

    // Calls f(element, index) from `last` down to index 0, until f returns false.
    template <class F> void forEachDownFrom(size_t last, F f)
    {
        if (m_size == 0)
            return;
        last = std::min(last, m_size - 1);
        auto [chunk, offset] = locate(last);
        size_t index = last;
        for (;;) {
            Chunk &c = *m_chunks[chunk];
            for (size_t i = offset + 1; i-- > 0; --index) {
                if (!f(c[i], index))
                    return;
            }
            if (chunk == 0)
                return;
            --chunk;
            offset = m_chunks[chunk]->size() - 1;
        }
    }

private:
    using Chunk = std::vector<T>;

    static std::unique_ptr<Chunk> newChunk()
    {
        auto chunk = std::make_unique<Chunk>();
        chunk->reserve(kChunk);
        return chunk;
    }

    size_t startOf(size_t chunk) const { return m_ends[chunk] - m_chunks[chunk]->size(); }

    std::pair<size_t, size_t> locate(size_t index) const
    {
        // While every chunk but the last is full (the list only grew at its end) the chunk is a division.
        if (m_size == 0)
            return {0, 0};
        size_t chunk = index / kChunk;
        if (chunk >= m_ends.size() || m_ends[chunk] != std::min(m_size, (chunk + 1) * kChunk) || startOf(chunk) > index)
            chunk = size_t(std::upper_bound(m_ends.begin(), m_ends.end(), index) - m_ends.begin());
        return {chunk, index - startOf(chunk)};
    }

    std::vector<std::unique_ptr<Chunk>> m_chunks;
    std::vector<size_t> m_ends; // the index after each chunk's last element
    size_t m_size = 0;
};

} // namespace tarvex
