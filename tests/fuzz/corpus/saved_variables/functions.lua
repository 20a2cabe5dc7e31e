function f(a) return {a, [[x]], --[=[ c ]=] 0x1p4} end
A = {f(1)}
