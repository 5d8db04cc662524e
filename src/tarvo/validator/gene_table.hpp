// The gene table of a validation: for each gene, the sets that set2gene.tsv
// lists it in, to be compared with gene2set.tsv.
#ifndef TARVO_VALIDATOR_GENE_TABLE_HPP
#define TARVO_VALIDATOR_GENE_TABLE_HPP

#include <cstddef>
#include <utility>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/format/index_array.hpp"
#include "tarvo/format/set_list.hpp"

namespace tarvo {
namespace validator {

// For each gene, the increasing list of sets that set2gene.tsv lists it in;
// a gene that no set lists has an empty list. While sets are added, their
// genes are appended to one array, set after set; the first lookup sorts
// them by gene (a counting sort) into the genes' lists of sets. Genes and
// sets take 32 bits where every one fits. Lists exist only up to the
// greatest gene listed, so memory follows the database's content rather
// than the gene count given.
class GeneTable {
public:
    // Throws std::length_error when num_genes lists could never be held.
    // With a worker, the first lookup sorts on both threads.
    explicit GeneTable(unsigned long long num_genes, streamkit::Worker* worker = nullptr);

    // genes must be increasing and below the gene count; set must be greater
    // than every set added before. Throws std::logic_error once the table has
    // been looked up.
    void add_set(unsigned long long set, const std::vector<unsigned long long>& genes);
    // Makes room for this many genes over all sets, so that the array
    // need not grow (and be copied) while they are added.
    void reserve(size_t genes);

    // The sets of gene, valid until the table goes.
    format::SetList sets_of(unsigned long long gene);

private:
    // Until the first lookup: the genes of every set added, in order, and
    // per set its index and where its genes end.
    format::IndexArray genes_;
    std::vector<std::pair<unsigned long long, size_t>> sets_;
    unsigned long long max_gene_ = 0;
    // After it: the genes' lists, up to the greatest gene listed.
    bool built_ = false;
    streamkit::Worker* worker_;
    format::SetLists lists_;
};

}  // namespace validator
}  // namespace tarvo

#endif
