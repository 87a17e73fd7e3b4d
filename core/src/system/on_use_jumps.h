// Jumps for the functions of a library that is opened at the first call of any of them.
// Each function is a jump through PREFIX_slots[index]; while the slot is empty the jump
// goes to PREFIX_first_call, which keeps every argument register (rax counts a variadic
// call's vector registers) across PREFIX_resolve(index), which opens the library, fills
// the slot and returns the function, and then goes on as if the call had been direct.
// The names are hidden, so only this program's own calls take the jumps: a library that
// loads the real one itself keeps calling it directly.
#pragma once

#if !defined(__x86_64__)
#error "the jumps below are written for x86-64 and its calling convention"
#endif

#define BM_ON_USE_FIRST_CALL(prefix)                      \
  asm(".text\n"                                           \
      "  .p2align 4\n"                                    \
      "  .type " #prefix "_first_call,@function\n" #prefix \
      "_first_call:\n"                                    \
      "  pushq %rdi\n"                                    \
      "  pushq %rsi\n"                                    \
      "  pushq %rdx\n"                                    \
      "  pushq %rcx\n"                                    \
      "  pushq %r8\n"                                     \
      "  pushq %r9\n"                                     \
      "  pushq %rax\n"                                    \
      "  subq $128, %rsp\n"                               \
      "  movdqu %xmm0, 0(%rsp)\n"                         \
      "  movdqu %xmm1, 16(%rsp)\n"                        \
      "  movdqu %xmm2, 32(%rsp)\n"                        \
      "  movdqu %xmm3, 48(%rsp)\n"                        \
      "  movdqu %xmm4, 64(%rsp)\n"                        \
      "  movdqu %xmm5, 80(%rsp)\n"                        \
      "  movdqu %xmm6, 96(%rsp)\n"                        \
      "  movdqu %xmm7, 112(%rsp)\n"                       \
      "  movl %r11d, %edi\n"                              \
      "  call " #prefix "_resolve\n"                      \
      "  movq %rax, %r11\n"                               \
      "  movdqu 0(%rsp), %xmm0\n"                         \
      "  movdqu 16(%rsp), %xmm1\n"                        \
      "  movdqu 32(%rsp), %xmm2\n"                        \
      "  movdqu 48(%rsp), %xmm3\n"                        \
      "  movdqu 64(%rsp), %xmm4\n"                        \
      "  movdqu 80(%rsp), %xmm5\n"                        \
      "  movdqu 96(%rsp), %xmm6\n"                        \
      "  movdqu 112(%rsp), %xmm7\n"                       \
      "  addq $128, %rsp\n"                               \
      "  popq %rax\n"                                     \
      "  popq %r9\n"                                      \
      "  popq %r8\n"                                      \
      "  popq %rcx\n"                                     \
      "  popq %rdx\n"                                     \
      "  popq %rsi\n"                                     \
      "  popq %rdi\n"                                     \
      "  jmp *%r11\n"                                     \
      "  .size " #prefix "_first_call, .-" #prefix "_first_call\n")

#define BM_ON_USE_JUMP_WITH(prefix, index, name, visibility)                                             \
  asm(".text\n.p2align 4\n.globl " #name "\n" visibility ".type " #name ",@function\n" #name               \
      ":\n  movq " #prefix "_slots+8*" #index "(%rip), %r11\n  testq %r11, %r11\n  jz 1f\n  jmp *%r11\n1:\n" \
      "  movl $" #index ", %r11d\n  jmp " #prefix "_first_call\n.size " #name ", .-" #name "\n");
#define BM_ON_USE_JUMP(prefix, index, name) BM_ON_USE_JUMP_WITH(prefix, index, name, ".hidden " #name "\n")
// For a program built of shared libraries, where the calls come from other libraries too.
#define BM_ON_USE_JUMP_EXPORTED(prefix, index, name) BM_ON_USE_JUMP_WITH(prefix, index, name, "")
