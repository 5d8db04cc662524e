# Checks of arguments shared by the exported functions. Each returns the
# argument in the form the callers use, or raises a tarvo_argument_error
# naming it and what it got.

# A path prefix: a single string, with a leading `~` expanded.
check_prefix <- function(prefix, arg = "prefix") {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    arg_error(arg, " should be a single string, not ", describe_value(prefix))
  }
  path.expand(prefix)
}

# A count given by the caller: a single whole number from 0 to
# .Machine$integer.max, returned as an integer.
check_count <- function(x, arg) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x) ||
      x < 0 || x > .Machine$integer.max || x != trunc(x)) {
    arg_error(arg, " should be a single whole number from 0 to ", .Machine$integer.max,
              ", not ", describe_value(x))
  }
  as.integer(x)
}

# A single TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(arg, " should be TRUE or FALSE, not ", describe_value(x))
  }
  x
}

# A method of p.adjust(), by its exact name.
check_p_adjust <- function(x, arg = "p_adjust") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% stats::p.adjust.methods) {
    arg_error(arg, " should be one of ", list_items(stats::p.adjust.methods), " (see p.adjust()), not ",
              describe_value(x))
  }
  x
}
