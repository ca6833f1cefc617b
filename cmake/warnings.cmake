# One place for the project's warning flags.
function(add_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wformat=2
    -Wmissing-declarations -Wno-missing-field-initializers)
endfunction()
