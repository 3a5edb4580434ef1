# Fails when a program that tests start holds one of the product's addresses: such a program was
# linked with the product's settings and could reach out. Run as:
# cmake -DPROGRAMS=<a;b> -DADDRESSES=<x;y> -P
foreach(program IN LISTS PROGRAMS)
    foreach(address IN LISTS ADDRESSES)
        string(REGEX REPLACE "([][.+*?()^$|\\\\])" "\\\\\\1" pattern "${address}")
        file(STRINGS "${program}" found REGEX "${pattern}" LIMIT_COUNT 1)
        if(found)
            message(FATAL_ERROR "${program} names the product's address ${address}")
        endif()
    endforeach()
endforeach()
list(LENGTH PROGRAMS count)
message("${count} programs name none of the product's addresses")
