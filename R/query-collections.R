# Collections as people name them: by title. Tables of sets and of overlaps
# give each set's collection as a factor whose levels are the collection
# titles in collection order, so that it prints and filters by title while
# as.integer() still gives the collection's number.

collection_factor <- function(state, numbers) {
  factor(as.integer(numbers), levels = seq_len(nrow(state$collections)), labels = collection_labels(state))
}

# The collection titles, made distinct where two collections share one (a
# factor's levels must be).
collection_labels <- function(state) {
  titles <- state$collections$title
  shared <- titles %in% titles[duplicated(titles)]
  titles[shared] <- paste0(titles[shared], " (collection ", which(shared), ")")
  titles
}

# How sets are given back: "name" (the default) or "number".
sets_as <- function(as) {
  if (identical(as, c("name", "number"))) return("name")
  if (!is.character(as) || length(as) != 1L || is.na(as) || !as %in% c("name", "number")) {
    arg_error("as", " should be \"name\" or \"number\", not ", describe_value(as))
  }
  as
}

