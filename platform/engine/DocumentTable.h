// The documents an engine holds, by id; safe from any thread.
#pragma once
#include <memory>
#include <unordered_map>

#include "Engine.h"
#include "platform/ThreadSafety.h"

namespace platform::svg {

template <typename Document>
class DocumentTable
{
public:
    DocumentId Add(std::shared_ptr<Document> document)
    {
        const MutexLock lock(m_mutex);
        const DocumentId id = m_nextId++;
        m_documents.emplace(id, std::move(document));
        return id;
    }

    std::shared_ptr<Document> Find(DocumentId id) const
    {
        const MutexLock lock(m_mutex);
        const auto found = m_documents.find(id);
        return found == m_documents.end() ? nullptr : found->second;
    }

    // Unknown ids are ignored. The document itself goes after the lock, so whatever its going
    // costs holds up no other thread.
    void Remove(DocumentId id)
    {
        std::shared_ptr<Document> removed;
        const MutexLock lock(m_mutex);
        const auto found = m_documents.find(id);
        if (found == m_documents.end())
            return;
        removed = std::move(found->second);
        m_documents.erase(found);
    }

private:
    mutable Mutex m_mutex;
    std::unordered_map<DocumentId, std::shared_ptr<Document>> m_documents GUARDED_BY(m_mutex);
    DocumentId m_nextId GUARDED_BY(m_mutex) = 1;
};

} // namespace platform::svg
