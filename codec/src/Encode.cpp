// Placeholder: written by the codec's first change.
