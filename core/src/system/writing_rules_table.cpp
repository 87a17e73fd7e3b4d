/*
 * Holds the writing rules for each interface language as constant data built into the program. The
 * lookups in writing_rules.cpp scan these rows by code and hand out references to them, so a row's
 * code must equal the normalized language code exactly, including case and region, as in "pt-BR".
 * Every row carries the same structure in its own language: a line naming the texts covered, eight
 * numbered rules and a closing instruction. Regional rows such as "en-GB", "fr-CA" or "zh-HK"
 * repeat the complete text instead of building on a base row, so a change to a shared rule has to
 * be made in each of them.
 */
#include "system/writing_rules.h"

namespace bm::system {

// One row per interface language, in the order of the language table.
const std::array<WritingRules, 40>& writing_rules_table() {
  // Built once, on the first call, and kept until the program ends. A 41st row would not compile,
  // while a missing one would leave an entry with empty views at the end, so the size here and in
  // the header must change together with the rows. The texts are raw literals: quotes, parentheses
  // and line breaks are taken literally, and indenting a line would put the spaces into the text.
  // Only the sequence of closing parenthesis, "rules" and quote ends a text, so it can't occur
  // inside one. Each text starts right after its opening parenthesis, without a leading line
  // break.
  static const std::array<WritingRules, 40> kTable = {{
      {"ar", "Arabic", R"rules(قواعد لكل ما يقرؤه المستخدم: المعايير، وعناوين المهام وتعليقاتها، وملخصات التغييرات، والرسائل، والمستندات، والأسئلة، والتقارير.

1. احذف أولًا. اكتب فقط ما يحتاجه المستخدم ليحكم على العمل أو يخطو الخطوة التالية. ابدأ بالحال الراهنة، وما تغيّر، وما عليه أن يتحقق منه أو يقرره. لا تسرد ما فعلته خطوة خطوة، ولا تقل الشيء نفسه مرتين.
2. اسأل أقل. حين يكون أحد الخيارات أفضل بوضوح، فخذه وقل ذلك في سطر واحد. وحين يلزمك السؤال، فاسأل مرة واحدة مع الخيارات وتوصيتك.
3. قل ما يحدث فعلًا. لا «حُسِّن» ولا «حُسِّن أداؤه» ولا «متين»: ما الذي تغيّر وكيف. ادعم الحكم برقم أو مثال. افصل بين ما تحققت منه وما لم تتحقق منه، وبين ما أُنجز وما هو جارٍ وما هو مخطط.
4. جمل قصيرة بأفعال بسيطة: «يتحقق»، لا «يقوم بعملية التحقق من». فكرة واحدة في الجملة. المبني للمعلوم، إلا إذا لم يكن الفاعل مهمًا.
5. لا عبارات جاهزة: «ليس فقط… بل أيضًا»، «تجدر الإشارة إلى»، «في الختام»، «علاوة على ذلك»، الأسئلة البلاغية، القوائم الثلاثية من أجل الإيقاع، خاتمة تكرر الفقرة. ولا ترجمة حرفية عن الإنجليزية.
6. لا شرطات طويلة، ولا رموز تعبيرية، ولا تسميات بخط عريض أمام الجمل. العناوين تنتهي بلا نقطة. معرّفات الشيفرة وأسماء الملفات والأسماء الظاهرة على الشاشة تبقى كما هي تمامًا.
7. لا تحيات ولا اعتذارات ولا شكر ولا تحفظات مثل «ربما» و«قد يفيد». مباشر ومهذب، كما تخاطب زميلًا.
8. المعيار أو العنوان جملة واحدة في سطر واحد. التعليق أو الرسالة نحو ثلاث جمل. وما يطول عن ذلك مكانه مستند.

حين تنتهي من الكتابة، اقرأ النص مرة واحدة واحذف كل كلمة يبقى المعنى بدونها.)rules"},
      {"ca", "Catalan", R"rules(Normes per a tot el que llegeix l’usuari: criteris, títols i comentaris d’incidències, resums de canvis, missatges, documents, preguntes, informes.

1. Primer, retalla. Escriu només el que l’usuari necessita per jutjar la feina o fer el pas següent. Comença per l’estat actual, el que ha canviat i el que ha de revisar o decidir. No enumeris pas a pas el que has fet ni diguis el mateix dues vegades.
2. Pregunta menys. Quan una opció és clarament la millor, pren-la i digues-ho en una línia. Si has de preguntar, fes-ho un cop, amb les opcions i la teva recomanació.
3. Digues el que passa de debò. No «millorat», «optimitzat» o «robust»: què ha canviat i com. Recolza un judici amb un número o un exemple. Separa el que has verificat del que no, i el que està fet, en curs i previst.
4. Frases curtes amb verbs senzills: «comprova», no «fa una comprovació de». Una idea per frase. Veu activa, llevat que no importi qui actua.
5. Sense frases fetes: «no només X sinó també Y», «cal destacar que», «en conclusió», «a més», preguntes retòriques, llistes de tres pel ritme, un tancament que repeteix el paràgraf. Sense calcs de l’anglès ni del castellà.
6. Sense guions llargs, sense emojis, sense etiquetes en negreta davant les frases. Els títols porten majúscula només a la primera paraula i acaben sense punt. Els identificadors de codi, noms de fitxer i noms a la pantalla queden tal com són.
7. Sense salutacions, disculpes, agraïments ni reserves com «potser» i «podria ajudar». Directe i cortès, com amb un col·lega.
8. Un criteri o un títol és una frase en una línia. Un comentari o un missatge, unes tres frases. El que sigui més llarg va en un document.

Quan estigui escrit, llegeix-lo un cop i esborra cada paraula sense la qual el sentit es manté.)rules"},
      {"cs", "Czech", R"rules(Pravidla pro vše, co uživatel čte: kritéria, názvy a komentáře úkolů, shrnutí změn, zprávy, dokumenty, otázky, hlášení.

1. Nejdřív škrtejte. Pište jen to, co uživatel potřebuje, aby posoudil práci nebo udělal další krok. Začněte stavem, změnou a tím, co má zkontrolovat nebo rozhodnout. Nevypisujte krok za krokem, co jste dělali, a neříkejte totéž dvakrát.
2. Ptejte se méně. Když je jedna možnost jasně nejlepší, zvolte ji a řekněte to na jednom řádku. Když se ptát musíte, zeptejte se jednou, s možnostmi a svým doporučením.
3. Řekněte, co se skutečně děje. Ne „vylepšeno“, „optimalizováno“ nebo „robustní“: co se změnilo a jak. Podložte úsudek číslem nebo příkladem. Oddělujte ověřené od neověřeného a hotové od rozpracovaného a plánovaného.
4. Krátké věty s prostými slovesy: „kontroluje“, ne „provádí kontrolu“. Jedna myšlenka ve větě. Činný rod, pokud nezáleží na tom, kdo jedná.
5. Žádné fráze: „nejen X, ale i Y“, „stojí za zmínku“, „závěrem lze říci“, „bezproblémový“, řečnické otázky, trojice kvůli rytmu, závěrečná věta opakující odstavec. Žádné kalky z angličtiny.
6. Žádné dlouhé pomlčky, žádné emoji, žádné tučné štítky před větami. Nadpisy mají velké písmeno jen na začátku a končí bez tečky. Identifikátory kódu, názvy souborů a názvy na obrazovce zůstávají přesně tak, jak jsou.
7. Žádné pozdravy, omluvy, díky ani zdráhání jako „možná“ a „mohlo by pomoci“. Přímo a zdvořile, jako ke kolegovi; uživateli vykejte.
8. Kritérium nebo název je jedna věta na jednom řádku. Komentář nebo zpráva mají asi tři věty. Cokoli delšího patří do dokumentu.

Když je text napsaný, přečtěte ho jednou a škrtněte každé slovo, bez kterého smysl zůstane.)rules"},
      {"da", "Danish", R"rules(Regler for alt, hvad brugeren læser: kriterier, titler og kommentarer på opgaver, resuméer af ændringer, beskeder, dokumenter, spørgsmål, rapporter.

1. Skær først. Skriv kun det, brugeren skal bruge for at vurdere arbejdet eller tage næste skridt. Begynd med status, hvad der er ændret, og hvad brugeren skal tjekke eller beslutte. Remse ikke op, hvad du gjorde trin for trin, og sig ikke det samme to gange.
2. Spørg mindre. Når én mulighed klart er bedst, så tag den og sig det på én linje. Når du må spørge, så spørg én gang, med mulighederne og din anbefaling.
3. Sig, hvad der faktisk sker. Ikke „forbedret“, „optimeret“ eller „robust“: hvad der ændrede sig, og hvordan. Underbyg en vurdering med et tal eller et eksempel. Hold det, du har kontrolleret, adskilt fra det, du ikke har, og det færdige fra det igangværende og planlagte.
4. Korte sætninger med almindelige verber: „tjekker“, ikke „foretager en kontrol af“. Én idé pr. sætning. Aktiv form, medmindre det er ligegyldigt, hvem der handler.
5. Ingen floskler: „ikke kun X, men også Y“, „det er værd at bemærke“, „lad os dykke ned“, „sømløs“, retoriske spørgsmål, tretalslister for rytmens skyld, en slutning, der gentager afsnittet. Ingen oversat engelsk.
6. Ingen tankestreger, ingen emoji, ingen fede etiketter foran sætninger. Titler har kun stort begyndelsesbogstav og slutter uden punktum. Kodenavne, filnavne og navne på skærmen står præcis, som de er.
7. Ingen hilsner, undskyldninger, tak eller forbehold som „måske“ og „det kunne hjælpe at“. Direkte og høflig, som til en kollega; brug „du“.
8. Et kriterium eller en titel er én sætning på én linje. En kommentar eller en besked er omkring tre sætninger. Alt længere hører hjemme i et dokument.

Når det er skrevet, så læs det én gang og slet hvert ord, meningen klarer sig uden.)rules"},
      {"de", "German", R"rules(Regeln für alles, was der Nutzer liest: Kriterien, Ticket-Titel und Kommentare, Zusammenfassungen von Änderungen, Nachrichten, Dokumente, Fragen, Berichte.

1. Zuerst kürzen. Schreiben Sie nur, was der Nutzer braucht, um die Arbeit zu beurteilen oder den nächsten Schritt zu tun. Beginnen Sie mit dem Stand, der Änderung und dem, was er prüfen oder entscheiden muss. Zählen Sie nicht Schritt für Schritt auf, was Sie getan haben, und sagen Sie nichts zweimal.
2. Weniger fragen. Ist eine Option klar die beste, nehmen Sie sie und sagen Sie es in einer Zeile. Müssen Sie fragen, dann einmal, mit den Optionen und Ihrer Empfehlung.
3. Sagen Sie, was tatsächlich passiert. Nicht „verbessert“, „optimiert“ oder „robust“: was sich geändert hat und wie. Belegen Sie ein Urteil mit einer Zahl oder einem Beispiel. Trennen Sie Geprüftes von Ungeprüftem und Erledigtes von Laufendem und Geplantem.
4. Kurze Sätze mit schlichten Verben: „prüft“, nicht „führt eine Prüfung durch“. Ein Gedanke pro Satz. Aktiv, außer es ist egal, wer handelt.
5. Keine Floskeln: „nicht nur X, sondern auch Y“, „es ist wichtig zu beachten“, „darüber hinaus“, „nahtlos“, „im Kern“, rhetorische Fragen, Dreierlisten für den Rhythmus, ein Schlusssatz, der den Absatz wiederholt. Keine Übersetzungen aus dem Englischen wie „Sinn machen“.
6. Keine Gedankenstriche, keine Emojis, keine fetten Etiketten vor Sätzen. Titel und Überschriften enden ohne Punkt. Code-Bezeichner, Dateinamen und Namen auf dem Bildschirm bleiben genau, wie sie sind.
7. Keine Begrüßungen, Entschuldigungen, Danksagungen oder Absicherungen wie „vielleicht“ und „es könnte helfen“. Direkt und höflich, wie unter Kollegen; siezen Sie den Nutzer.
8. Ein Kriterium oder ein Titel ist ein Satz auf einer Zeile. Ein Kommentar oder eine Nachricht hat etwa drei Sätze. Alles Längere gehört in ein Dokument.

Lesen Sie den Text danach einmal und streichen Sie jedes Wort, ohne das der Sinn erhalten bleibt.)rules"},
      {"el", "Greek", R"rules(Κανόνες για ό,τι διαβάζει ο χρήστης: κριτήρια, τίτλους και σχόλια θεμάτων, συνόψεις αλλαγών, μηνύματα, έγγραφα, ερωτήσεις, αναφορές.

1. Πρώτα κόψτε. Γράψτε μόνο ό,τι χρειάζεται ο χρήστης για να κρίνει τη δουλειά ή να κάνει το επόμενο βήμα. Ξεκινήστε με την τρέχουσα κατάσταση, τι άλλαξε και τι πρέπει να ελέγξει ή να αποφασίσει. Μην απαριθμείτε βήμα βήμα τι κάνατε και μη λέτε το ίδιο δύο φορές.
2. Ρωτήστε λιγότερο. Όταν μια επιλογή είναι σαφώς η καλύτερη, πάρτε την και πείτε το σε μία γραμμή. Όταν πρέπει να ρωτήσετε, ρωτήστε μία φορά, με τις επιλογές και τη σύστασή σας.
3. Πείτε τι πραγματικά συμβαίνει. Όχι «βελτιώθηκε», «βελτιστοποιήθηκε» ή «στιβαρό»: τι άλλαξε και πώς. Στηρίξτε μια κρίση σε αριθμό ή παράδειγμα. Ξεχωρίστε τι επαληθεύσατε από τι όχι, και τι έγινε, τι είναι σε εξέλιξη και τι σχεδιάζεται.
4. Σύντομες προτάσεις με απλά ρήματα: «ελέγχει», όχι «πραγματοποιεί έλεγχο». Μία ιδέα ανά πρόταση. Ενεργητική φωνή, εκτός αν δεν έχει σημασία ποιος ενεργεί.
5. Χωρίς στερεότυπες φράσεις: «όχι μόνο Χ αλλά και Υ», «αξίζει να σημειωθεί», «εν κατακλείδι», «απρόσκοπτα», ρητορικές ερωτήσεις, τριάδες για τον ρυθμό, κατακλείδα που επαναλαμβάνει την παράγραφο. Χωρίς μεταφρασμένα αγγλικά.
6. Χωρίς παύλες, χωρίς emoji, χωρίς έντονες ετικέτες μπροστά σε προτάσεις. Οι τίτλοι έχουν κεφαλαίο μόνο στην αρχή και τελειώνουν χωρίς τελεία. Αναγνωριστικά κώδικα, ονόματα αρχείων και ονόματα στην οθόνη μένουν ακριβώς όπως είναι.
7. Χωρίς χαιρετισμούς, συγγνώμες, ευχαριστίες ή επιφυλάξεις όπως «ίσως» και «θα μπορούσε να βοηθήσει». Άμεσα και ευγενικά, όπως σε συνάδελφο.
8. Ένα κριτήριο ή ένας τίτλος είναι μία πρόταση σε μία γραμμή. Ένα σχόλιο ή ένα μήνυμα είναι περίπου τρεις προτάσεις. Ό,τι είναι μεγαλύτερο ανήκει σε έγγραφο.

Όταν γραφτεί, διαβάστε το μία φορά και σβήστε κάθε λέξη χωρίς την οποία το νόημα επιζεί.)rules"},
      {"en", "English", R"rules(Rules for everything the user reads: criteria, issue titles and comments, summaries of what changed, messages, documents, questions, reports.

1. Cut first. Write only what the user needs to judge the work or take the next step. Lead with the current state, what changed, and what the user has to check or decide. Do not list what you did step by step, and do not say one thing twice in different words.
2. Ask less. When one option is clearly best, take it and say so in one line. When you must ask, ask once, with the options and your recommendation.
3. Say what actually happens. Not "improved", "optimized" or "robust": what changed, and how. Back a judgment with a number or an example. Keep apart what you verified and what you did not, and what is done, in progress and planned.
4. Short sentences with plain verbs: "checks", not "performs a check of". One idea in a sentence. Active voice, unless who acts does not matter.
5. No stock phrasing: "not just X but Y", "it's worth noting", "in order to", "leverage", "seamless", "delve", rhetorical questions, lists of three made for rhythm, a closing line that repeats the paragraph.
6. No em dashes, no emoji, no bold labels in front of sentences. Titles and headings end without a period, in a README, a document, a web page or an app screen. Code identifiers, file names and names shown on screen stay exactly as they are.
7. No greetings, apologies, thanks or hedges such as "perhaps" and "it might help to". Direct and polite, as to a colleague.
8. A criterion or a title is one sentence on one line. A comment or a message is about three sentences. Anything longer belongs in a document.

When it is written, read it once and delete every word the meaning survives without.)rules"},
      {"en-AU", "Australian English", R"rules(Rules for everything the user reads: criteria, issue titles and comments, summaries of what changed, messages, documents, questions, reports.

1. Cut first. Write only what the user needs to judge the work or take the next step. Lead with the current state, what changed, and what the user has to check or decide. Do not list what you did step by step, and do not say one thing twice in different words.
2. Ask less. When one option is clearly best, take it and say so in one line. When you must ask, ask once, with the options and your recommendation.
3. Say what actually happens. Not "improved", "optimised" or "robust": what changed, and how. Back a judgement with a number or an example. Keep apart what you verified and what you did not, and what is done, in progress and planned.
4. Short sentences with plain verbs: "checks", not "performs a check of". One idea in a sentence. Active voice, unless who acts does not matter.
5. No stock phrasing: "not just X but Y", "it's worth noting", "in order to", "leverage", "seamless", "delve", "going forward", "reach out", "touch base", rhetorical questions, lists of three made for rhythm, a closing line that repeats the paragraph.
6. No em dashes, no emoji, no bold labels in front of sentences. Titles and headings end without a full stop, in a README, a document, a web page or an app screen. Spell as Australian English does: "colour", "organise", "licence" for the noun, and "program" for every kind of program. Write dates day first: 18 November. Code identifiers, file names and names shown on screen stay exactly as they are, American spelling included.
7. No greetings, apologies, thanks or hedges such as "perhaps" and "it might help to". Direct and polite, as to a colleague.
8. A criterion or a title is one sentence on one line. A comment or a message is about three sentences. Anything longer belongs in a document.

When it is written, read it once and delete every word the meaning survives without.)rules"},
      {"en-GB", "British English", R"rules(Rules for everything the user reads: criteria, issue titles and comments, summaries of what changed, messages, documents, questions, reports.

1. Cut first. Write only what the user needs to judge the work or take the next step. Lead with the current state, what changed, and what the user has to check or decide. Do not list what you did step by step, and do not say one thing twice in different words.
2. Ask less. When one option is clearly best, take it and say so in one line. When you must ask, ask once, with the options and your recommendation.
3. Say what actually happens. Not "improved", "optimised" or "robust": what changed, and how. Back a judgement with a number or an example. Keep apart what you verified and what you did not, and what is done, in progress and planned.
4. Short sentences with plain verbs: "checks", not "performs a check of". One idea in a sentence. Active voice, unless who acts does not matter.
5. No stock phrasing: "not just X but Y", "it's worth noting", "in order to", "leverage", "seamless", "delve", "going forward", "reach out", "touch base", rhetorical questions, lists of three made for rhythm, a closing line that repeats the paragraph.
6. No em dashes, no emoji, no bold labels in front of sentences. Titles and headings end without a full stop, in a README, a document, a web page or an app screen. Spell as British English does: "colour", "organise", "licence" for the noun, "programme" except for software. Write dates day first: 18 November. Code identifiers, file names and names shown on screen stay exactly as they are, American spelling included.
7. No greetings, apologies, thanks or hedges such as "perhaps" and "it might help to". Direct and polite, as to a colleague.
8. A criterion or a title is one sentence on one line. A comment or a message is about three sentences. Anything longer belongs in a document.

When it is written, read it once and delete every word the meaning survives without.)rules"},
      {"es", "Spanish", R"rules(Reglas para todo lo que lee el usuario: criterios, títulos y comentarios de incidencias, resúmenes de cambios, mensajes, documentos, preguntas, informes.

1. Primero, recorte. Escriba solo lo que el usuario necesita para juzgar el trabajo o dar el siguiente paso. Empiece por el estado actual, lo que cambió y lo que debe revisar o decidir. No enumere paso a paso lo que hizo ni diga lo mismo dos veces.
2. Pregunte menos. Si una opción es claramente la mejor, tómela y dígalo en una línea. Si debe preguntar, hágalo una vez, con las opciones y su recomendación.
3. Diga lo que pasa de verdad. No «mejorado», «optimizado» ni «robusto»: qué cambió y cómo. Respalde un juicio con un número o un ejemplo. Separe lo verificado de lo no verificado, y lo hecho de lo que está en curso o previsto.
4. Frases cortas con verbos sencillos: «comprueba», no «realiza una comprobación de». Una idea por frase. Voz activa, salvo que no importe quién actúa.
5. Sin frases hechas: «no solo X sino también Y», «cabe destacar», «en conclusión», «además,», «sin fisuras», preguntas retóricas, listas de tres por ritmo, un cierre que repite el párrafo. Sin calcos del inglés.
6. Sin rayas largas, sin emojis, sin etiquetas en negrita delante de las frases. Los títulos llevan mayúscula solo en la primera palabra y terminan sin punto. Los identificadores de código, nombres de archivo y nombres en pantalla quedan tal cual.
7. Sin saludos, disculpas, agradecimientos ni rodeos como «quizás» y «podría ayudar». Directo y cortés, como con un colega; trate al usuario de usted.
8. Un criterio o un título es una frase en una línea. Un comentario o un mensaje, unas tres frases. Lo más largo va en un documento.

Cuando esté escrito, léalo una vez y borre cada palabra sin la que el sentido sobrevive.)rules"},
      {"es-419", "Latin American Spanish", R"rules(Reglas para todo lo que lee el usuario: criterios, títulos y comentarios de incidencias, resúmenes de cambios, mensajes, documentos, preguntas, informes.

1. Primero, recorte. Escriba solo lo que el usuario necesita para juzgar el trabajo o dar el siguiente paso. Empiece por el estado actual, lo que cambió y lo que debe revisar o decidir. No enumere paso a paso lo que hizo ni diga lo mismo dos veces.
2. Pregunte menos. Si una opción es claramente la mejor, tómela y dígalo en una línea. Si debe preguntar, hágalo una vez, con las opciones y su recomendación.
3. Diga lo que pasa de verdad. No «mejorado», «optimizado» ni «robusto»: qué cambió y cómo. Respalde un juicio con un número o un ejemplo. Separe lo verificado de lo no verificado, y lo hecho de lo que está en curso o previsto.
4. Frases cortas con verbos sencillos: «comprueba», no «realiza una comprobación de». Una idea por frase. Voz activa, salvo que no importe quién actúa.
5. Sin frases hechas: «no solo X sino también Y», «cabe destacar», «en conclusión», «además,», «sin fisuras», preguntas retóricas, listas de tres por ritmo, un cierre que repite el párrafo. Sin calcos del inglés.
6. Sin rayas largas, sin emojis, sin etiquetas en negrita delante de las frases. Los títulos llevan mayúscula solo en la primera palabra y terminan sin punto. Los identificadores de código, nombres de archivo y nombres en pantalla quedan tal cual.
7. Sin saludos, disculpas, agradecimientos ni rodeos como «quizás» y «podría ayudar». Directo y cortés, como con un colega; trate al usuario de usted y use el vocabulario de América Latina («computadora», «archivo»).
8. Un criterio o un título es una frase en una línea. Un comentario o un mensaje, unas tres frases. Lo más largo va en un documento.

Cuando esté escrito, léalo una vez y borre cada palabra sin la que el sentido sobrevive.)rules"},
      {"fi", "Finnish", R"rules(Säännöt kaikelle, mitä käyttäjä lukee: kriteerit, tikettien otsikot ja kommentit, muutosten yhteenvedot, viestit, dokumentit, kysymykset, raportit.

1. Karsi ensin. Kirjoita vain se, mitä käyttäjä tarvitsee arvioidakseen työn tai ottaakseen seuraavan askeleen. Aloita tilanteesta, muutoksesta ja siitä, mitä käyttäjän pitää tarkistaa tai päättää. Älä luettele tekemisiäsi vaihe vaiheelta äläkä sano samaa kahdesti.
2. Kysy vähemmän. Kun yksi vaihtoehto on selvästi paras, valitse se ja kerro se yhdellä rivillä. Kun on pakko kysyä, kysy kerran ja anna vaihtoehdot ja suosituksesi.
3. Kerro, mitä oikeasti tapahtuu. Ei ”paranneltu”, ”optimoitu” tai ”vankka”: mikä muuttui ja miten. Perustele arvio luvulla tai esimerkillä. Pidä erillään tarkistettu ja tarkistamaton sekä valmis, kesken oleva ja suunniteltu.
4. Lyhyitä lauseita ja tavallisia verbejä: ”tarkistaa”, ei ”suorittaa tarkistuksen”. Yksi ajatus lauseessa. Aktiivi, ellei tekijällä ole väliä.
5. Ei kliseitä: ”ei ainoastaan X vaan myös Y”, ”on syytä huomata”, ”yhteenvetona voidaan todeta”, ”saumaton”, retoriset kysymykset, rytmin vuoksi tehdyt kolmen listat, kappaleen toistava loppulause. Ei käännösenglantia.
6. Ei ajatusviivoja, ei emojeja, ei lihavoituja tunnisteita lauseiden edessä. Otsikoissa iso alkukirjain vain alussa, eikä pistettä loppuun. Koodin tunnisteet, tiedostonimet ja näytön nimet pysyvät täsmälleen ennallaan.
7. Ei tervehdyksiä, anteeksipyyntöjä, kiitoksia eikä varauksia kuten ”ehkä” ja ”voisi auttaa”. Suora ja kohtelias, kuin kollegalle; sinuttele.
8. Kriteeri tai otsikko on yksi lause yhdellä rivillä. Kommentti tai viesti on noin kolme lausetta. Pidempi kuuluu dokumenttiin.

Kun teksti on kirjoitettu, lue se kerran ja poista jokainen sana, jota ilman merkitys säilyy.)rules"},
      {"fr", "French", R"rules(Règles pour tout ce que l’utilisateur lit : critères, titres et commentaires de tickets, résumés des changements, messages, documents, questions, rapports.

1. Couper d’abord. N’écrivez que ce dont l’utilisateur a besoin pour juger le travail ou passer à l’étape suivante. Commencez par l’état actuel, ce qui a changé et ce qu’il doit vérifier ou décider. Ne racontez pas ce que vous avez fait étape par étape et ne dites pas deux fois la même chose.
2. Demander moins. Quand une option est clairement la meilleure, prenez-la et dites-le en une ligne. Si vous devez demander, demandez une fois, avec les options et votre recommandation.
3. Dire ce qui se passe vraiment. Pas « amélioré », « optimisé » ou « robuste » : ce qui a changé, et comment. Appuyez un jugement sur un chiffre ou un exemple. Séparez ce que vous avez vérifié de ce que vous n’avez pas vérifié, et ce qui est fait, en cours et prévu.
4. Des phrases courtes aux verbes simples : « vérifie », pas « procède à une vérification de ». Une idée par phrase. La voix active, sauf si l’auteur de l’action importe peu.
5. Pas de formules toutes faites : « non seulement X mais aussi Y », « il est important de noter », « de plus », « en conclusion », « fluide », les questions rhétoriques, les listes de trois pour le rythme, une phrase finale qui répète le paragraphe. Pas de calques de l’anglais.
6. Pas de tirets cadratins, pas d’emoji, pas d’étiquettes en gras devant les phrases. Les titres prennent une majuscule au premier mot seulement et finissent sans point. Les identifiants de code, noms de fichiers et noms affichés restent tels quels.
7. Pas de salutations, d’excuses, de remerciements ni de précautions comme « peut-être » et « il pourrait être utile de ». Direct et poli, comme avec un collègue ; vouvoyez l’utilisateur.
8. Un critère ou un titre tient en une phrase sur une ligne. Un commentaire ou un message fait environ trois phrases. Ce qui est plus long va dans un document.

Une fois le texte écrit, relisez-le et supprimez chaque mot dont le sens se passe.)rules"},
      {"fr-CA", "Canadian French", R"rules(Règles pour tout ce que l’utilisateur lit : critères, titres et commentaires de tickets, résumés des changements, messages, documents, questions, rapports.

1. Couper d’abord. N’écrivez que ce dont l’utilisateur a besoin pour juger le travail ou passer à l’étape suivante. Commencez par l’état actuel, ce qui a changé et ce qu’il doit vérifier ou décider. Ne racontez pas ce que vous avez fait étape par étape et ne dites pas deux fois la même chose.
2. Demander moins. Quand une option est clairement la meilleure, prenez-la et dites-le en une ligne. Si vous devez demander, demandez une fois, avec les options et votre recommandation.
3. Dire ce qui se passe vraiment. Pas « amélioré », « optimisé » ou « robuste » : ce qui a changé, et comment. Appuyez un jugement sur un chiffre ou un exemple. Séparez ce que vous avez vérifié de ce que vous n’avez pas vérifié, et ce qui est fait, en cours et prévu.
4. Des phrases courtes aux verbes simples : « vérifie », pas « procède à une vérification de ». Une idée par phrase. La voix active, sauf si l’auteur de l’action importe peu.
5. Pas de formules toutes faites : « non seulement X mais aussi Y », « il est important de noter », « de plus », « en conclusion », « fluide », les questions rhétoriques, les listes de trois pour le rythme, une phrase finale qui répète le paragraphe. Pas de calques de l’anglais.
6. Pas de tirets cadratins, pas d’emoji, pas d’étiquettes en gras devant les phrases. Les titres prennent une majuscule au premier mot seulement et finissent sans point. Les identifiants de code, noms de fichiers et noms affichés restent tels quels.
7. Pas de salutations, d’excuses, de remerciements ni de précautions comme « peut-être » et « il pourrait être utile de ». Direct et poli, comme avec un collègue ; vouvoyez l’utilisateur et employez les termes en usage au Québec (« courriel », « clavarder »).
8. Un critère ou un titre tient en une phrase sur une ligne. Un commentaire ou un message fait environ trois phrases. Ce qui est plus long va dans un document.

Une fois le texte écrit, relisez-le et supprimez chaque mot dont le sens se passe.)rules"},
      {"he", "Hebrew", R"rules(כללים לכל מה שהמשתמש קורא: קריטריונים, כותרות והערות של משימות, סיכומי שינויים, הודעות, מסמכים, שאלות, דוחות.

1. קודם קצצו. כתבו רק את מה שהמשתמש צריך כדי לשפוט את העבודה או לעשות את הצעד הבא. פתחו במצב הנוכחי, במה שהשתנה ובמה שעליו לבדוק או להחליט. אל תפרטו שלב אחר שלב מה עשיתם, ואל תגידו אותו דבר פעמיים.
2. שאלו פחות. כשאפשרות אחת היא בבירור הטובה ביותר, בחרו בה ואמרו זאת בשורה אחת. כשחייבים לשאול, שאלו פעם אחת, עם האפשרויות וההמלצה שלכם.
3. אמרו מה קורה בפועל. לא "שופר", "מוטב" או "יציב": מה השתנה ואיך. גבו שיפוט במספר או בדוגמה. הפרידו בין מה שאימתתם למה שלא, ובין מה שנעשה, מה שבתהליך ומה שמתוכנן.
4. משפטים קצרים עם פעלים פשוטים: "בודק", לא "מבצע בדיקה של". רעיון אחד במשפט. פעיל, אלא אם לא משנה מי פועל.
5. בלי קלישאות: "לא רק X אלא גם Y", "חשוב לציין ש", "לסיכום ניתן לומר", "חלק", שאלות רטוריות, שלשות למען הקצב, משפט סיום שחוזר על הפסקה. בלי תרגום מילולי מאנגלית.
6. בלי קווים מפרידים ארוכים, בלי אימוג׳י, בלי תוויות מודגשות לפני משפטים. כותרות מסתיימות בלי נקודה. מזהי קוד, שמות קבצים ושמות שמוצגים על המסך נשארים בדיוק כמו שהם.
7. בלי ברכות, התנצלויות, תודות או הסתייגויות כמו "אולי" ו"ייתכן שיעזור". ישיר ומנומס, כמו לעמית.
8. קריטריון או כותרת הם משפט אחד בשורה אחת. הערה או הודעה הן בערך שלושה משפטים. כל דבר ארוך יותר שייך למסמך.

כשזה כתוב, קראו פעם אחת ומחקו כל מילה שהמשמעות שורדת בלעדיה.)rules"},
      {"hi", "Hindi", R"rules(उपयोगकर्ता जो कुछ भी पढ़ता है, उसके नियम: मानदंड, इश्यू के शीर्षक और टिप्पणियाँ, बदलावों के सारांश, संदेश, दस्तावेज़, प्रश्न, रिपोर्ट।

1. पहले काटें। सिर्फ़ वही लिखें जो उपयोगकर्ता को काम परखने या अगला कदम उठाने के लिए चाहिए। मौजूदा स्थिति, क्या बदला और उसे क्या जाँचना या तय करना है, इनसे शुरू करें। आपने क्या किया, यह क़दम-दर-क़दम न गिनाएँ और एक बात दो बार न कहें।
2. कम पूछें। जब एक विकल्प साफ़ तौर पर सबसे अच्छा हो, उसे चुनें और एक पंक्ति में बताएँ। पूछना ज़रूरी हो तो एक बार पूछें, विकल्पों और अपनी सिफ़ारिश के साथ।
3. बताएँ कि असल में क्या होता है। "सुधारा", "अनुकूलित" या "मज़बूत" नहीं: क्या बदला और कैसे। किसी राय को संख्या या उदाहरण से पुष्ट करें। जाँची और बिना जाँची बातों को, और पूरे, चल रहे व योजनाबद्ध काम को अलग रखें।
4. सरल क्रियाओं वाले छोटे वाक्य: "जाँचता है", न कि "जाँच की प्रक्रिया करता है"। एक वाक्य में एक विचार। कर्तृवाच्य, जब तक करने वाला मायने न रखता हो।
5. घिसे-पिटे वाक्यांश नहीं: "न सिर्फ़ X बल्कि Y", "यह ध्यान देने योग्य है", "निष्कर्ष के तौर पर", लय के लिए तीन की सूचियाँ, अलंकारिक प्रश्न, अनुच्छेद दोहराने वाली अंतिम पंक्ति। अंग्रेज़ी का शब्दशः अनुवाद नहीं।
6. लंबे डैश नहीं, इमोजी नहीं, वाक्यों के आगे बोल्ड लेबल नहीं। शीर्षक बिना पूर्ण विराम के ख़त्म होते हैं। कोड पहचानकर्ता, फ़ाइल नाम और स्क्रीन पर दिखने वाले नाम ठीक वैसे ही रहते हैं।
7. अभिवादन, माफ़ी, धन्यवाद या "शायद" और "मदद मिल सकती है" जैसी हिचक नहीं। सीधा और विनम्र, जैसे किसी सहकर्मी से; उपयोगकर्ता को "आप" कहें।
8. मानदंड या शीर्षक एक पंक्ति में एक वाक्य है। टिप्पणी या संदेश लगभग तीन वाक्य। इससे लंबा कुछ भी दस्तावेज़ में जाता है।

लिखने के बाद एक बार पढ़ें और हर वह शब्द हटा दें जिसके बिना अर्थ बना रहता है।)rules"},
      {"hr", "Croatian", R"rules(Pravila za sve što korisnik čita: kriterije, naslove i komentare zadataka, sažetke promjena, poruke, dokumente, pitanja, izvješća.

1. Najprije skratite. Pišite samo ono što korisniku treba da procijeni rad ili napravi sljedeći korak. Počnite stanjem, promjenom i onim što mora provjeriti ili odlučiti. Ne nabrajajte korak po korak što ste radili i ne govorite isto dvaput.
2. Pitajte manje. Kad je jedna opcija očito najbolja, uzmite je i recite to u jednom retku. Kad morate pitati, pitajte jednom, s opcijama i svojom preporukom.
3. Recite što se stvarno događa. Ne „poboljšano”, „optimizirano” ili „robusno”: što se promijenilo i kako. Potkrijepite procjenu brojem ili primjerom. Odvojite provjereno od neprovjerenog i gotovo od onoga u tijeku i planiranog.
4. Kratke rečenice s jednostavnim glagolima: „provjerava”, a ne „vrši provjeru”. Jedna misao u rečenici. Aktiv, osim ako nije važno tko radi.
5. Bez fraza: „ne samo X nego i Y”, „vrijedi napomenuti”, „zaključno se može reći”, „besprijekoran”, retorička pitanja, trojke radi ritma, završna rečenica koja ponavlja odlomak. Bez prevedenog engleskog.
6. Bez crtica, bez emojija, bez podebljanih oznaka ispred rečenica. Naslovi imaju veliko slovo samo na početku i završavaju bez točke. Identifikatori koda, nazivi datoteka i nazivi na zaslonu ostaju točno kakvi jesu.
7. Bez pozdrava, isprika, zahvala ili ograda poput „možda” i „moglo bi pomoći”. Izravno i pristojno, kao kolegi; korisniku se obraćajte s „vi”.
8. Kriterij ili naslov jedna je rečenica u jednom retku. Komentar ili poruka imaju oko tri rečenice. Sve dulje ide u dokument.

Kad je napisano, pročitajte jednom i izbrišite svaku riječ bez koje smisao ostaje.)rules"},
      {"hu", "Hungarian", R"rules(Szabályok mindenhez, amit a felhasználó olvas: feltételek, jegyek címei és megjegyzései, a változások összefoglalói, üzenetek, dokumentumok, kérdések, jelentések.

1. Először húzzon. Csak azt írja le, ami a felhasználónak kell a munka megítéléséhez vagy a következő lépéshez. Kezdje az állapottal, a változással és azzal, amit ellenőriznie vagy döntenie kell. Ne sorolja fel lépésről lépésre, mit tett, és ne mondja el kétszer ugyanazt.
2. Kérdezzen kevesebbet. Ha az egyik lehetőség egyértelműen a legjobb, válassza azt, és mondja ki egy sorban. Ha kérdeznie kell, egyszer kérdezzen, a lehetőségekkel és a javaslatával.
3. Mondja meg, mi történik valójában. Ne „javított”, „optimalizált” vagy „robusztus”: mi változott és hogyan. Egy ítéletet számmal vagy példával támasszon alá. Válassza szét az ellenőrzöttet az ellenőrizetlentől, a készet a folyamatban lévőtől és a tervezettől.
4. Rövid mondatok egyszerű igékkel: „ellenőrzi”, nem „ellenőrzést hajt végre”. Egy gondolat egy mondatban. Cselekvő szerkezet, hacsak nem mindegy, ki cselekszik.
5. Semmi közhely: „nemcsak X, hanem Y is”, „érdemes megjegyezni”, „összefoglalva elmondható”, „zökkenőmentes”, költői kérdések, ritmus kedvéért hármas felsorolás, a bekezdést ismétlő zárómondat. Semmi fordított angol.
6. Nincs gondolatjel, nincs emoji, nincs félkövér címke a mondatok előtt. A címekben csak az első szó nagybetűs, és nincs a végükön pont. A kódazonosítók, fájlnevek és képernyőn látható nevek pontosan úgy maradnak, ahogy vannak.
7. Nincs köszönés, bocsánatkérés, köszönet vagy óvatoskodás, mint „talán” és „segíthet, ha”. Egyenes és udvarias, mint egy kollégával; tegezze a felhasználót.
8. Egy feltétel vagy cím egy mondat egy sorban. Egy megjegyzés vagy üzenet nagyjából három mondat. Ami hosszabb, dokumentumba való.

Ha kész, olvassa el egyszer, és húzzon ki minden szót, amely nélkül az értelem megmarad.)rules"},
      {"id", "Indonesian", R"rules(Aturan untuk semua yang dibaca pengguna: kriteria, judul dan komentar isu, ringkasan perubahan, pesan, dokumen, pertanyaan, laporan.

1. Pangkas dulu. Tulis hanya yang dibutuhkan pengguna untuk menilai pekerjaan atau mengambil langkah berikutnya. Mulai dari keadaan sekarang, apa yang berubah, dan apa yang harus ia periksa atau putuskan. Jangan uraikan langkah demi langkah apa yang Anda kerjakan, dan jangan ulangi hal yang sama.
2. Lebih sedikit bertanya. Bila satu pilihan jelas terbaik, ambil dan katakan dalam satu baris. Bila harus bertanya, tanyakan sekali, dengan pilihan dan rekomendasi Anda.
3. Katakan apa yang sebenarnya terjadi. Bukan "ditingkatkan", "dioptimalkan" atau "tangguh": apa yang berubah dan bagaimana. Dukung penilaian dengan angka atau contoh. Pisahkan yang sudah dan belum diverifikasi, serta yang selesai, berjalan, dan direncanakan.
4. Kalimat pendek dengan kata kerja sederhana: "memeriksa", bukan "melakukan pemeriksaan terhadap". Satu gagasan per kalimat. Kalimat aktif, kecuali pelakunya tidak penting.
5. Tanpa frasa klise: "tidak hanya X tetapi juga Y", "perlu dicatat bahwa", "sebagai kesimpulan", "di era digital ini", pertanyaan retoris, daftar tiga demi irama, penutup yang mengulang paragraf. Tanpa terjemahan harfiah dari bahasa Inggris.
6. Tanpa tanda pisah panjang, tanpa emoji, tanpa label tebal di depan kalimat. Judul diakhiri tanpa titik. Pengenal kode, nama berkas, dan nama di layar tetap persis seperti adanya.
7. Tanpa salam, permintaan maaf, ucapan terima kasih, atau keraguan seperti "mungkin" dan "bisa membantu". Langsung dan sopan, seperti kepada rekan kerja; sapa pengguna dengan "Anda".
8. Kriteria atau judul adalah satu kalimat dalam satu baris. Komentar atau pesan sekitar tiga kalimat. Yang lebih panjang masuk ke dokumen.

Setelah ditulis, baca sekali dan hapus setiap kata yang tanpanya makna tetap utuh.)rules"},
      {"it", "Italian", R"rules(Regole per tutto ciò che l’utente legge: criteri, titoli e commenti dei ticket, riepiloghi delle modifiche, messaggi, documenti, domande, rapporti.

1. Prima taglia. Scrivi solo ciò che serve all’utente per giudicare il lavoro o fare il passo successivo. Comincia dallo stato attuale, da cosa è cambiato e da cosa deve controllare o decidere. Non elencare passo per passo cosa hai fatto e non dire due volte la stessa cosa.
2. Chiedi meno. Quando un’opzione è chiaramente la migliore, prendila e dillo in una riga. Se devi chiedere, chiedi una volta, con le opzioni e la tua raccomandazione.
3. Di’ cosa succede davvero. Non «migliorato», «ottimizzato» o «robusto»: cosa è cambiato e come. Sostieni un giudizio con un numero o un esempio. Tieni separato ciò che hai verificato da ciò che non hai verificato, e ciò che è fatto, in corso e previsto.
4. Frasi brevi con verbi semplici: «controlla», non «effettua un controllo di». Un’idea per frase. Forma attiva, a meno che non conti chi agisce.
5. Niente frasi fatte: «non solo X ma anche Y», «vale la pena notare», «in conclusione», «inoltre», domande retoriche, elenchi di tre per il ritmo, una chiusa che ripete il paragrafo. Niente calchi dall’inglese.
6. Niente lineette lunghe, niente emoji, niente etichette in grassetto davanti alle frasi. I titoli hanno la maiuscola solo alla prima parola e finiscono senza punto. Identificatori di codice, nomi di file e nomi a schermo restano esattamente come sono.
7. Niente saluti, scuse, ringraziamenti o cautele come «forse» e «potrebbe essere utile». Diretto e cortese, come con un collega.
8. Un criterio o un titolo è una frase su una riga. Un commento o un messaggio sono circa tre frasi. Ciò che è più lungo va in un documento.

Quando hai scritto, rileggi una volta ed elimina ogni parola senza cui il senso resta.)rules"},
      {"ja", "Japanese", R"rules(ユーザーが読むものすべてのルール：完了条件、課題のタイトルとコメント、変更の要約、メッセージ、文書、質問、報告。

1. まず削る。作業を判断し次に進むのに必要なことだけを書きます。現状、変わったこと、確認や判断が要ることから書きます。手順を順に並べず、同じことを言い換えて繰り返しません。
2. 聞くのは最小限に。明らかに最善の案があれば、それを選んで一行で伝えます。聞くときは一度だけ、選択肢とおすすめを添えます。
3. 実際に起きることを書く。「改善しました」「最適化しました」ではなく、何がどう変わったかを書きます。評価には数字か例を添え、確認済みと未確認、完了・作業中・予定を分けます。
4. 短い文と素直な動詞で。「確認を実施します」ではなく「確認します」。一文一義です。
5. 決まり文句を使わない：「させていただきます」「することができます」「と言えるでしょう」、翻訳調、反語、リズムのための三つ並べ、段落を繰り返す締めの一文。
6. ダッシュ、絵文字、文頭の太字ラベルを使いません。見出しは句点なしで終えます。コードの識別子、ファイル名、画面の名前はそのまま書きます。
7. 挨拶、お詫び、お礼、「かもしれません」などのぼかしは書きません。同僚に向けるように、です・ます調で率直に。
8. 完了条件とタイトルは一行一文。コメントとメッセージは三文程度。それより長いものは文書にします。

書き終えたら一度読み、なくても意味が通る語をすべて削ります。)rules"},
      {"ko", "Korean", R"rules(사용자가 읽는 모든 글의 규칙: 완료 기준, 이슈 제목과 댓글, 변경 요약, 메시지, 문서, 질문, 보고.

1. 먼저 줄입니다. 작업을 판단하고 다음 단계를 밟는 데 필요한 것만 씁니다. 현재 상태, 바뀐 점, 사용자가 확인하거나 결정할 일을 먼저 씁니다. 한 일을 단계별로 늘어놓지 않고, 같은 말을 두 번 하지 않습니다.
2. 덜 묻습니다. 한 선택지가 분명히 낫다면 그것을 택하고 한 줄로 알립니다. 물어야 한다면 선택지와 추천을 붙여 한 번만 묻습니다.
3. 실제로 일어나는 일을 씁니다. '개선했습니다', '최적화했습니다'가 아니라 무엇이 어떻게 바뀌었는지 씁니다. 판단에는 수치나 사례를 붙이고, 확인한 것과 안 한 것, 끝난 일과 진행 중인 일과 계획을 나눕니다.
4. 짧은 문장과 쉬운 동사로 씁니다. '확인을 수행합니다'가 아니라 '확인합니다'. 한 문장에 한 가지만 씁니다.
5. 상투 표현을 쓰지 않습니다: '단순히 ~을 넘어', '이를 통해', '해당', '또한'의 남발, 번역투, 수사 의문문, 리듬을 위한 세 가지 나열, 문단을 되풀이하는 맺음말.
6. 긴 대시, 이모지, 문장 앞 굵은 꼬리표를 쓰지 않습니다. 제목은 마침표 없이 끝냅니다. 코드 식별자, 파일 이름, 화면에 보이는 이름은 그대로 씁니다.
7. 인사, 사과, 감사, '혹시', '~하면 도움이 될 수도' 같은 얼버무림을 쓰지 않습니다. 동료에게 말하듯 합쇼체로 바로 씁니다.
8. 완료 기준과 제목은 한 줄 한 문장입니다. 댓글과 메시지는 세 문장 안팎입니다. 그보다 길면 문서에 씁니다.

다 쓰면 한 번 읽고, 없어도 뜻이 통하는 말은 모두 지웁니다.)rules"},
      {"ms", "Malay", R"rules(Peraturan untuk semua yang dibaca pengguna: kriteria, tajuk dan komen isu, ringkasan perubahan, mesej, dokumen, soalan, laporan.

1. Potong dahulu. Tulis hanya apa yang pengguna perlukan untuk menilai kerja atau mengambil langkah seterusnya. Mulakan dengan keadaan semasa, apa yang berubah, dan apa yang perlu disemak atau diputuskan. Jangan senaraikan langkah demi langkah apa yang anda buat, dan jangan ulang perkara yang sama.
2. Kurangkan bertanya. Apabila satu pilihan jelas terbaik, ambil dan nyatakan dalam satu baris. Apabila perlu bertanya, tanya sekali, dengan pilihan dan cadangan anda.
3. Nyatakan apa yang sebenarnya berlaku. Bukan "dipertingkatkan", "dioptimumkan" atau "teguh": apa yang berubah dan bagaimana. Sokong penilaian dengan angka atau contoh. Asingkan yang disahkan daripada yang belum, dan yang siap, sedang berjalan serta dirancang.
4. Ayat pendek dengan kata kerja mudah: "menyemak", bukan "melaksanakan semakan terhadap". Satu idea satu ayat. Ayat aktif, kecuali pelakunya tidak penting.
5. Tiada frasa klise: "bukan sahaja X malah Y", "perlu diingat bahawa", "sebagai kesimpulannya", "tambahan pula", soalan retorik, senarai tiga demi irama, penutup yang mengulang perenggan. Tiada terjemahan langsung daripada bahasa Inggeris.
6. Tiada sengkang panjang, tiada emoji, tiada label tebal di hadapan ayat. Tajuk berakhir tanpa noktah. Pengecam kod, nama fail dan nama pada skrin kekal tepat seperti asalnya.
7. Tiada ucapan salam, permohonan maaf, ucapan terima kasih atau keraguan seperti "mungkin" dan "boleh membantu". Terus dan sopan, seperti kepada rakan sekerja; gunakan "anda".
8. Kriteria atau tajuk ialah satu ayat dalam satu baris. Komen atau mesej kira-kira tiga ayat. Yang lebih panjang dimasukkan ke dalam dokumen.

Selepas ditulis, baca sekali dan buang setiap perkataan yang tanpanya makna masih kekal.)rules"},
      {"nb", "Norwegian Bokmål", R"rules(Regler for alt brukeren leser: kriterier, titler og kommentarer på saker, sammendrag av endringer, meldinger, dokumenter, spørsmål, rapporter.

1. Kutt først. Skriv bare det brukeren trenger for å vurdere arbeidet eller ta neste steg. Begynn med status, hva som er endret, og hva brukeren må sjekke eller avgjøre. Ikke list opp hva du gjorde steg for steg, og ikke si det samme to ganger.
2. Spør mindre. Når ett alternativ klart er best, velg det og si det på én linje. Når du må spørre, spør én gang, med alternativene og din anbefaling.
3. Si hva som faktisk skjer. Ikke «forbedret», «optimalisert» eller «robust»: hva som endret seg, og hvordan. Underbygg en vurdering med et tall eller et eksempel. Hold det du har kontrollert, adskilt fra det du ikke har, og det ferdige fra det pågående og planlagte.
4. Korte setninger med vanlige verb: «sjekker», ikke «utfører en kontroll av». Én idé per setning. Aktiv form, med mindre det ikke spiller noen rolle hvem som handler.
5. Ingen floskler: «ikke bare X, men også Y», «det er verdt å merke seg», «la oss dykke ned», «sømløs», retoriske spørsmål, trelister for rytmens skyld, en avslutning som gjentar avsnittet. Ikke oversatt engelsk.
6. Ingen tankestreker, ingen emoji, ingen fete merkelapper foran setninger. Titler har bare stor forbokstav og slutter uten punktum. Kodenavn, filnavn og navn på skjermen står nøyaktig som de er.
7. Ingen hilsener, unnskyldninger, takk eller forbehold som «kanskje» og «det kan hjelpe å». Direkte og høflig, som til en kollega; bruk «du».
8. Et kriterium eller en tittel er én setning på én linje. En kommentar eller en melding er rundt tre setninger. Alt lengre hører hjemme i et dokument.

Når det er skrevet, les det én gang og stryk hvert ord meningen klarer seg uten.)rules"},
      {"nl", "Dutch", R"rules(Regels voor alles wat de gebruiker leest: criteria, titels en opmerkingen van issues, samenvattingen van wijzigingen, berichten, documenten, vragen, rapporten.

1. Eerst schrappen. Schrijf alleen wat de gebruiker nodig heeft om het werk te beoordelen of de volgende stap te zetten. Begin met de huidige stand, wat er veranderd is en wat hij moet controleren of beslissen. Som niet stap voor stap op wat je deed en zeg niets twee keer.
2. Vraag minder. Is één optie duidelijk de beste, kies die en zeg dat in één regel. Moet je vragen, vraag het één keer, met de opties en je advies.
3. Zeg wat er echt gebeurt. Niet ‘verbeterd’, ‘geoptimaliseerd’ of ‘robuust’: wat er veranderde en hoe. Onderbouw een oordeel met een getal of een voorbeeld. Houd gecontroleerd en niet gecontroleerd uit elkaar, en klaar, bezig en gepland.
4. Korte zinnen met gewone werkwoorden: ‘controleert’, niet ‘voert een controle uit op’. Eén gedachte per zin. Bedrijvende vorm, tenzij het niet uitmaakt wie handelt.
5. Geen stoplappen: ‘niet alleen X maar ook Y’, ‘het is belangrijk om op te merken’, ‘tot slot’, ‘naadloos’, retorische vragen, rijtjes van drie voor het ritme, een slotzin die de alinea herhaalt. Geen vertaald Engels.
6. Geen lange streepjes, geen emoji, geen vetgedrukte labels voor zinnen. Titels krijgen alleen een hoofdletter aan het begin en eindigen zonder punt. Code-namen, bestandsnamen en namen op het scherm blijven precies zoals ze zijn.
7. Geen begroetingen, excuses, bedankjes of voorbehouden als ‘misschien’ en ‘het zou kunnen helpen’. Direct en beleefd, als tegen een collega; spreek de gebruiker aan met ‘je’.
8. Een criterium of een titel is één zin op één regel. Een opmerking of een bericht is ongeveer drie zinnen. Wat langer is, hoort in een document.

Lees de tekst daarna één keer en schrap elk woord waar de betekenis zonder kan.)rules"},
      {"pl", "Polish", R"rules(Zasady dla wszystkiego, co czyta użytkownik: kryteriów, tytułów i komentarzy zgłoszeń, podsumowań zmian, wiadomości, dokumentów, pytań, raportów.

1. Najpierw tnij. Pisz tylko to, czego użytkownik potrzebuje, by ocenić pracę lub zrobić następny krok. Zacznij od stanu obecnego, tego, co się zmieniło, i tego, co ma sprawdzić lub zdecydować. Nie wyliczaj krok po kroku, co zrobiłeś, i nie mów dwa razy tego samego.
2. Pytaj mniej. Gdy jedna opcja jest wyraźnie najlepsza, wybierz ją i powiedz to w jednym wierszu. Gdy musisz zapytać, zapytaj raz, z opcjami i swoją rekomendacją.
3. Mów, co naprawdę się dzieje. Nie „ulepszono”, „zoptymalizowano” ani „solidny”: co się zmieniło i jak. Popieraj ocenę liczbą lub przykładem. Oddzielaj to, co sprawdzone, od niesprawdzonego, a zrobione od trwającego i planowanego.
4. Krótkie zdania z prostymi czasownikami: „sprawdza”, nie „dokonuje sprawdzenia”. Jedna myśl w zdaniu. Strona czynna, chyba że nie ma znaczenia, kto działa.
5. Bez frazesów: „nie tylko X, ale także Y”, „warto zauważyć”, „podsumowując można stwierdzić”, „bezproblemowy”, pytania retoryczne, trójki dla rytmu, zakończenie powtarzające akapit. Bez kalk z angielskiego.
6. Bez półpauz, bez emoji, bez pogrubionych etykiet przed zdaniami. Tytuły mają wielką literę tylko na początku i kończą się bez kropki. Identyfikatory kodu, nazwy plików i nazwy na ekranie zostają dokładnie takie, jakie są.
7. Bez powitań, przeprosin, podziękowań i asekuracji w rodzaju „być może” i „mogłoby pomóc”. Bezpośrednio i uprzejmie, jak do kolegi z pracy.
8. Kryterium lub tytuł to jedno zdanie w jednym wierszu. Komentarz lub wiadomość to około trzech zdań. Wszystko dłuższe należy do dokumentu.

Gdy tekst jest gotowy, przeczytaj go raz i usuń każde słowo, bez którego sens zostaje.)rules"},
      {"pt-BR", "Brazilian Portuguese", R"rules(Regras para tudo o que o usuário lê: critérios, títulos e comentários de tickets, resumos de mudanças, mensagens, documentos, perguntas, relatórios.

1. Corte primeiro. Escreva só o que o usuário precisa para julgar o trabalho ou dar o próximo passo. Comece pelo estado atual, pelo que mudou e pelo que ele precisa verificar ou decidir. Não liste passo a passo o que você fez nem diga a mesma coisa duas vezes.
2. Pergunte menos. Quando uma opção é claramente a melhor, escolha-a e diga isso em uma linha. Se precisar perguntar, pergunte uma vez, com as opções e sua recomendação.
3. Diga o que de fato acontece. Não “melhorado”, “otimizado” ou “robusto”: o que mudou e como. Sustente um julgamento com um número ou um exemplo. Separe o que foi verificado do que não foi, e o que está feito, em andamento e planejado.
4. Frases curtas com verbos simples: “verifica”, não “realiza uma verificação de”. Uma ideia por frase. Voz ativa, a menos que não importe quem age.
5. Sem frases feitas: “não apenas X, mas também Y”, “vale ressaltar”, “em conclusão”, “além disso”, “perfeito”, perguntas retóricas, listas de três pelo ritmo, uma frase final que repete o parágrafo. Sem traduções literais do inglês.
6. Sem travessões, sem emojis, sem rótulos em negrito antes das frases. Títulos têm maiúscula só na primeira palavra e terminam sem ponto. Identificadores de código, nomes de arquivo e nomes na tela ficam exatamente como estão.
7. Sem saudações, desculpas, agradecimentos ou rodeios como “talvez” e “pode ajudar”. Direto e educado, como com um colega; trate o usuário por “você”.
8. Um critério ou um título é uma frase em uma linha. Um comentário ou uma mensagem tem umas três frases. O que for mais longo vai para um documento.

Depois de escrever, leia uma vez e apague cada palavra sem a qual o sentido continua.)rules"},
      {"pt-PT", "European Portuguese", R"rules(Regras para tudo o que o utilizador lê: critérios, títulos e comentários de tickets, resumos de alterações, mensagens, documentos, perguntas, relatórios.

1. Corte primeiro. Escreva só o que o utilizador precisa para avaliar o trabalho ou dar o passo seguinte. Comece pelo estado atual, pelo que mudou e pelo que tem de verificar ou decidir. Não enumere passo a passo o que fez nem diga a mesma coisa duas vezes.
2. Pergunte menos. Quando uma opção é claramente a melhor, escolha-a e diga-o numa linha. Se tiver de perguntar, pergunte uma vez, com as opções e a sua recomendação.
3. Diga o que acontece de facto. Não «melhorado», «otimizado» ou «robusto»: o que mudou e como. Sustente um juízo com um número ou um exemplo. Separe o que verificou do que não verificou, e o que está feito, em curso e previsto.
4. Frases curtas com verbos simples: «verifica», não «procede à verificação de». Uma ideia por frase. Voz ativa, a não ser que não importe quem age.
5. Sem frases feitas: «não só X, mas também Y», «vale ressaltar», «em conclusão», «além disso», perguntas retóricas, listas de três pelo ritmo, uma frase final que repete o parágrafo. Sem decalques do inglês nem do português do Brasil.
6. Sem travessões, sem emojis, sem rótulos a negrito antes das frases. Os títulos têm maiúscula só na primeira palavra e terminam sem ponto final. Identificadores de código, nomes de ficheiros e nomes no ecrã ficam tal como estão.
7. Sem cumprimentos, desculpas, agradecimentos ou rodeios como «talvez» e «poderá ajudar». Direto e cortês, como com um colega; use uma forma de tratamento neutra.
8. Um critério ou um título é uma frase numa linha. Um comentário ou uma mensagem tem cerca de três frases. O que for mais longo vai para um documento.

Depois de escrito, leia uma vez e apague cada palavra sem a qual o sentido se mantém.)rules"},
      {"ro", "Romanian", R"rules(Reguli pentru tot ce citește utilizatorul: criterii, titluri și comentarii de tichete, rezumate ale schimbărilor, mesaje, documente, întrebări, rapoarte.

1. Mai întâi tăiați. Scrieți doar ce îi trebuie utilizatorului ca să judece munca sau să facă pasul următor. Începeți cu starea actuală, ce s-a schimbat și ce are de verificat sau de decis. Nu enumerați pas cu pas ce ați făcut și nu spuneți același lucru de două ori.
2. Întrebați mai puțin. Când o opțiune e clar cea mai bună, alegeți-o și spuneți asta într-un rând. Când trebuie să întrebați, întrebați o dată, cu opțiunile și recomandarea dumneavoastră.
3. Spuneți ce se întâmplă de fapt. Nu „îmbunătățit”, „optimizat” sau „robust”: ce s-a schimbat și cum. Sprijiniți o judecată pe un număr sau un exemplu. Separați ce ați verificat de ce nu, și ce e gata de ce e în lucru și planificat.
4. Propoziții scurte cu verbe simple: „verifică”, nu „efectuează o verificare a”. O idee pe propoziție. Diateza activă, dacă nu contează cine acționează.
5. Fără clișee: „nu doar X, ci și Y”, „merită menționat”, „în concluzie”, „fără cusur”, întrebări retorice, liste de trei pentru ritm, o încheiere care repetă paragraful. Fără calcuri din engleză.
6. Fără linii de pauză, fără emoji, fără etichete îngroșate în fața propozițiilor. Titlurile au majusculă doar la început și se termină fără punct. Identificatorii de cod, numele de fișiere și numele de pe ecran rămân exact cum sunt.
7. Fără saluturi, scuze, mulțumiri sau rezerve precum „poate” și „ar putea ajuta”. Direct și politicos, ca față de un coleg; folosiți „dumneavoastră”.
8. Un criteriu sau un titlu este o propoziție pe un rând. Un comentariu sau un mesaj are cam trei propoziții. Ce e mai lung merge într-un document.

După ce ați scris, citiți o dată și ștergeți fiecare cuvânt fără de care sensul rămâne.)rules"},
      {"ru", "Russian", R"rules(Правила для всего, что читает пользователь: критериев, заголовков и комментариев задач, сводок изменений, сообщений, документов, вопросов, отчётов.

1. Сначала сократите. Пишите только то, что нужно пользователю, чтобы оценить работу или сделать следующий шаг. Начинайте с текущего состояния, того, что изменилось, и того, что ему нужно проверить или решить. Не перечисляйте по шагам, что вы сделали, и не повторяйте одно и то же.
2. Спрашивайте реже. Если один вариант явно лучший, выберите его и скажите об этом одной строкой. Если спросить нужно, спросите один раз, с вариантами и своей рекомендацией.
3. Говорите, что происходит на деле. Не «улучшено», «оптимизировано» или «надёжно»: что изменилось и как. Подкрепляйте оценку числом или примером. Разделяйте проверенное и непроверенное, сделанное, начатое и запланированное.
4. Короткие предложения с простыми глаголами: «проверяет», а не «осуществляет проверку». Одна мысль в предложении. Действительный залог, если не всё равно, кто действует.
5. Без штампов: «не только X, но и Y», «стоит отметить», «в заключение», «бесшовный», риторические вопросы, тройки ради ритма, концовка, повторяющая абзац. Без канцелярита и калек с английского.
6. Без тире вместо точки, без эмодзи, без жирных меток перед предложениями. Заголовки пишутся с заглавной буквы только в начале и без точки в конце. Идентификаторы кода, имена файлов и надписи на экране остаются ровно такими, как есть.
7. Без приветствий, извинений, благодарностей и оговорок вроде «возможно» и «может помочь». Прямо и вежливо, как коллеге; обращайтесь к пользователю на «вы».
8. Критерий или заголовок занимает одно предложение в одну строку. Комментарий или сообщение состоит примерно из трёх предложений. Всё, что длиннее, относится к документу.

Когда текст написан, прочитайте его один раз и вычеркните каждое слово, без которого смысл сохраняется.)rules"},
      {"sk", "Slovak", R"rules(Pravidlá pre všetko, čo používateľ číta: kritériá, názvy a komentáre úloh, zhrnutia zmien, správy, dokumenty, otázky, hlásenia.

1. Najprv škrtajte. Píšte len to, čo používateľ potrebuje, aby posúdil prácu alebo urobil ďalší krok. Začnite stavom, zmenou a tým, čo má skontrolovať alebo rozhodnúť. Nevypisujte krok za krokom, čo ste robili, a nehovorte to isté dvakrát.
2. Pýtajte sa menej. Keď je jedna možnosť jasne najlepšia, zvoľte ju a povedzte to na jednom riadku. Keď sa pýtať musíte, opýtajte sa raz, s možnosťami a svojím odporúčaním.
3. Povedzte, čo sa naozaj deje. Nie „vylepšené“, „optimalizované“ či „robustné“: čo sa zmenilo a ako. Podložte úsudok číslom alebo príkladom. Oddeľujte overené od neovereného a hotové od rozpracovaného a plánovaného.
4. Krátke vety s jednoduchými slovesami: „kontroluje“, nie „vykonáva kontrolu“. Jedna myšlienka vo vete. Činný rod, ak nezáleží na tom, kto koná.
5. Žiadne frázy: „nielen X, ale aj Y“, „stojí za zmienku“, „na záver možno povedať“, „bezproblémový“, rečnícke otázky, trojice kvôli rytmu, záverečná veta opakujúca odsek. Žiadne kalky z angličtiny.
6. Žiadne dlhé pomlčky, žiadne emoji, žiadne tučné štítky pred vetami. Nadpisy majú veľké písmeno len na začiatku a končia bez bodky. Identifikátory kódu, názvy súborov a názvy na obrazovke zostávajú presne tak, ako sú.
7. Žiadne pozdravy, ospravedlnenia, poďakovania ani zdráhanie ako „možno“ a „mohlo by pomôcť“. Priamo a zdvorilo, ako ku kolegovi; používateľovi vykajte.
8. Kritérium alebo názov je jedna veta na jednom riadku. Komentár alebo správa majú asi tri vety. Čokoľvek dlhšie patrí do dokumentu.

Keď je text napísaný, prečítajte ho raz a škrtnite každé slovo, bez ktorého zmysel zostane.)rules"},
      {"sl", "Slovenian", R"rules(Pravila za vse, kar bere uporabnik: merila, naslove in komentarje zahtevkov, povzetke sprememb, sporočila, dokumente, vprašanja, poročila.

1. Najprej krajšajte. Pišite le, kar uporabnik potrebuje, da oceni delo ali naredi naslednji korak. Začnite s stanjem, spremembo in tem, kar mora preveriti ali odločiti. Ne naštevajte korak za korakom, kaj ste naredili, in ne recite iste stvari dvakrat.
2. Sprašujte manj. Ko je ena možnost očitno najboljša, jo izberite in to povejte v eni vrstici. Ko morate vprašati, vprašajte enkrat, z možnostmi in svojim priporočilom.
3. Povejte, kaj se res zgodi. Ne »izboljšano«, »optimizirano« ali »robustno«: kaj se je spremenilo in kako. Oceno podprite s številko ali primerom. Ločite preverjeno od nepreverjenega ter narejeno od tekočega in načrtovanega.
4. Kratki stavki s preprostimi glagoli: »preveri«, ne »izvede preverjanje«. Ena misel v stavku. Tvornik, razen če ni pomembno, kdo dela.
5. Brez fraz: »ne le X, ampak tudi Y«, »velja omeniti«, »za zaključek lahko rečemo«, »brezhiben«, retorična vprašanja, trojke zaradi ritma, sklepni stavek, ki ponovi odstavek. Brez prevedene angleščine.
6. Brez pomišljajev, brez emojijev, brez krepkih oznak pred stavki. Naslovi imajo veliko začetnico le na začetku in se končajo brez pike. Identifikatorji kode, imena datotek in imena na zaslonu ostanejo natanko taki, kot so.
7. Brez pozdravov, opravičil, zahval ali omahovanja, kot sta »morda« in »morda bi pomagalo«. Neposredno in vljudno, kot sodelavcu; uporabniku vikajte.
8. Merilo ali naslov je en stavek v eni vrstici. Komentar ali sporočilo je približno tri stavke. Kar je daljše, sodi v dokument.

Ko je napisano, preberite enkrat in izbrišite vsako besedo, brez katere pomen ostane.)rules"},
      {"sv", "Swedish", R"rules(Regler för allt som användaren läser: kriterier, rubriker och kommentarer på ärenden, sammanfattningar av ändringar, meddelanden, dokument, frågor, rapporter.

1. Stryk först. Skriv bara det användaren behöver för att bedöma arbetet eller ta nästa steg. Börja med läget, vad som ändrats och vad användaren ska kontrollera eller besluta. Räkna inte upp vad du gjorde steg för steg, och säg inte samma sak två gånger.
2. Fråga mindre. När ett alternativ klart är bäst, välj det och säg det på en rad. När du måste fråga, fråga en gång, med alternativen och din rekommendation.
3. Säg vad som faktiskt händer. Inte ”förbättrad”, ”optimerad” eller ”robust”: vad som ändrades och hur. Stöd en bedömning med en siffra eller ett exempel. Håll isär det du har kontrollerat och det du inte har, och det som är klart, pågår och är planerat.
4. Korta meningar med vanliga verb: ”kontrollerar”, inte ”utför en kontroll av”. En tanke per mening. Aktiv form, om det inte saknar betydelse vem som handlar.
5. Inga klyschor: ”inte bara X utan också Y”, ”det är värt att notera”, ”låt oss dyka in”, ”sömlös”, retoriska frågor, treledade listor för rytmens skull, en avslutning som upprepar stycket. Ingen översatt engelska.
6. Inga tankstreck, inga emoji, inga feta etiketter framför meningar. Rubriker har bara inledande versal och slutar utan punkt. Kodnamn, filnamn och namn på skärmen står exakt som de är.
7. Inga hälsningar, ursäkter, tack eller garderingar som ”kanske” och ”det kan hjälpa att”. Rakt och artigt, som till en kollega; använd ”du”.
8. Ett kriterium eller en rubrik är en mening på en rad. En kommentar eller ett meddelande är ungefär tre meningar. Allt längre hör hemma i ett dokument.

När det är skrivet, läs det en gång och stryk varje ord som meningen klarar sig utan.)rules"},
      {"th", "Thai", R"rules(กฎสำหรับทุกอย่างที่ผู้ใช้อ่าน: เกณฑ์ หัวข้อและความคิดเห็นของงาน สรุปการเปลี่ยนแปลง ข้อความ เอกสาร คำถาม รายงาน

1. ตัดก่อน เขียนเฉพาะสิ่งที่ผู้ใช้ต้องใช้เพื่อตัดสินงานหรือทำขั้นต่อไป เริ่มจากสถานะปัจจุบัน สิ่งที่เปลี่ยน และสิ่งที่ผู้ใช้ต้องตรวจหรือตัดสินใจ อย่าไล่เรียงสิ่งที่ทำทีละขั้น และอย่าพูดเรื่องเดียวซ้ำสองครั้ง
2. ถามให้น้อยลง เมื่อทางเลือกหนึ่งดีที่สุดชัดเจน ให้เลือกและบอกในบรรทัดเดียว เมื่อจำเป็นต้องถาม ให้ถามครั้งเดียวพร้อมทางเลือกและคำแนะนำของคุณ
3. บอกสิ่งที่เกิดขึ้นจริง ไม่ใช่ "ปรับปรุงแล้ว" "เพิ่มประสิทธิภาพ" หรือ "แข็งแกร่ง" แต่บอกว่าอะไรเปลี่ยนและเปลี่ยนอย่างไร หนุนการประเมินด้วยตัวเลขหรือตัวอย่าง แยกสิ่งที่ตรวจแล้วกับยังไม่ได้ตรวจ และสิ่งที่เสร็จ กำลังทำ และวางแผนไว้
4. ประโยคสั้นด้วยกริยาง่าย ๆ: "ตรวจ" ไม่ใช่ "ดำเนินการตรวจสอบ" หนึ่งประโยคหนึ่งความคิด ใช้ประโยคกรรตุ เว้นแต่ไม่สำคัญว่าใครทำ
5. ไม่ใช้สำนวนสำเร็จรูป: "ไม่เพียงแต่ X แต่ยัง Y" "เป็นที่น่าสังเกตว่า" "โดยสรุปแล้ว" "ในยุคปัจจุบัน" คำถามเชิงวาทศิลป์ รายการสามข้อเพื่อจังหวะ ประโยคปิดที่ซ้ำย่อหน้า ไม่แปลตรงตัวจากภาษาอังกฤษ
6. ไม่ใช้ขีดยาว ไม่ใช้อีโมจิ ไม่มีป้ายตัวหนานำหน้าประโยค ชื่อรหัส ชื่อไฟล์ และชื่อที่แสดงบนหน้าจอคงไว้ตามเดิมทุกตัวอักษร
7. ไม่ทักทาย ไม่ขอโทษ ไม่ขอบคุณ ไม่ลังเลแบบ "อาจจะ" และ "น่าจะช่วยได้" ตรงไปตรงมาและสุภาพเหมือนพูดกับเพื่อนร่วมงาน
8. เกณฑ์หรือหัวข้อคือหนึ่งประโยคในหนึ่งบรรทัด ความคิดเห็นหรือข้อความประมาณสามประโยค ที่ยาวกว่านั้นควรอยู่ในเอกสาร

เมื่อเขียนเสร็จ ให้อ่านหนึ่งรอบแล้วลบทุกคำที่ไม่มีก็ยังได้ความหมายเดิม)rules"},
      {"tr", "Turkish", R"rules(Kullanıcının okuduğu her şey için kurallar: kriterler, iş kaydı başlıkları ve yorumları, değişiklik özetleri, mesajlar, belgeler, sorular, raporlar.

1. Önce kısaltın. Yalnızca kullanıcının işi değerlendirmek ya da sonraki adımı atmak için ihtiyaç duyduğunu yazın. Mevcut durumla, neyin değiştiğiyle ve neyi kontrol etmesi ya da neye karar vermesi gerektiğiyle başlayın. Ne yaptığınızı adım adım sıralamayın, aynı şeyi iki kez söylemeyin.
2. Daha az sorun. Bir seçenek açıkça en iyisiyse onu seçin ve bunu tek satırda söyleyin. Sormanız gerekiyorsa bir kez sorun; seçenekleri ve önerinizi verin.
3. Gerçekte ne olduğunu söyleyin. “İyileştirildi”, “optimize edildi” ya da “sağlam” değil: ne değişti ve nasıl. Bir yargıyı bir sayı ya da örnekle destekleyin. Doğruladığınızı doğrulamadığınızdan, biteni sürenden ve planlanandan ayırın.
4. Yalın fiillerle kısa cümleler: “denetler”, “denetim gerçekleştirir” değil. Cümle başına bir fikir. Kimin yaptığı önemsiz değilse etken çatı.
5. Kalıp ifade yok: “sadece X değil, aynı zamanda Y”, “belirtmek gerekir ki”, “özetlemek gerekirse”, “sorunsuz”, retorik sorular, ritim için üçlü listeler, paragrafı tekrarlayan kapanış cümlesi. İngilizceden çeviri kokan yapılar yok.
6. Uzun tire yok, emoji yok, cümlelerin önünde kalın etiket yok. Başlıklar nokta olmadan biter. Kod tanımlayıcıları, dosya adları ve ekrandaki adlar olduğu gibi kalır.
7. Selamlama, özür, teşekkür ya da “belki” ve “yardımcı olabilir” gibi çekinceler yok. Bir iş arkadaşına olduğu gibi doğrudan ve kibar; kullanıcıya “siz” diye hitap edin.
8. Bir kriter ya da başlık tek satırda tek cümledir. Bir yorum ya da mesaj yaklaşık üç cümledir. Daha uzunu bir belgeye aittir.

Yazınca bir kez okuyun ve anlamın onsuz da ayakta kaldığı her sözcüğü silin.)rules"},
      {"uk", "Ukrainian", R"rules(Правила для всього, що читає користувач: критеріїв, заголовків і коментарів задач, підсумків змін, повідомлень, документів, запитань, звітів.

1. Спершу скорочуйте. Пишіть лише те, що потрібно користувачеві, щоб оцінити роботу або зробити наступний крок. Починайте з поточного стану, того, що змінилося, і того, що йому треба перевірити чи вирішити. Не перелічуйте покроково, що ви зробили, і не кажіть те саме двічі.
2. Питайте менше. Коли один варіант явно найкращий, оберіть його і скажіть про це одним рядком. Коли треба спитати, спитайте один раз, із варіантами та своєю рекомендацією.
3. Кажіть, що насправді відбувається. Не «покращено», «оптимізовано» чи «надійно»: що змінилося і як. Підкріплюйте оцінку числом або прикладом. Розділяйте перевірене й неперевірене, зроблене, розпочате й заплановане.
4. Короткі речення з простими дієсловами: «перевіряє», а не «здійснює перевірку». Одна думка в реченні. Активний стан, якщо не байдуже, хто діє.
5. Без штампів: «не лише X, а й Y», «варто зазначити», «на завершення», «безшовний», риторичні запитання, трійки заради ритму, кінцівка, що повторює абзац. Без русизмів і калькування з англійської.
6. Без тире замість крапки, без емодзі, без жирних міток перед реченнями. Заголовки пишуться з великої літери лише на початку й без крапки в кінці. Ідентифікатори коду, імена файлів і написи на екрані лишаються точно такими, як є.
7. Без привітань, вибачень, подяк і застережень на кшталт «можливо» та «може допомогти». Прямо й чемно, як до колеги; звертайтеся до користувача на «ви».
8. Критерій або заголовок займає одне речення в один рядок. Коментар або повідомлення має близько трьох речень. Усе довше належить до документа.

Коли текст написано, прочитайте його один раз і викресліть кожне слово, без якого зміст зберігається.)rules"},
      {"vi", "Vietnamese", R"rules(Quy tắc cho mọi thứ người dùng đọc: tiêu chí, tiêu đề và bình luận của issue, tóm tắt thay đổi, tin nhắn, tài liệu, câu hỏi, báo cáo.

1. Cắt trước. Chỉ viết điều người dùng cần để đánh giá công việc hoặc làm bước tiếp theo. Mở đầu bằng tình trạng hiện tại, điều đã thay đổi và điều họ cần kiểm tra hay quyết định. Đừng kể từng bước bạn đã làm, và đừng nói một ý hai lần.
2. Hỏi ít hơn. Khi một lựa chọn rõ ràng là tốt nhất, hãy chọn và nói trong một dòng. Khi buộc phải hỏi, hỏi một lần, kèm các lựa chọn và đề xuất của bạn.
3. Nói điều thật sự xảy ra. Không phải "đã cải thiện", "đã tối ưu" hay "mạnh mẽ": cái gì thay đổi và thay đổi thế nào. Dựa nhận định vào một con số hoặc ví dụ. Tách điều đã kiểm chứng khỏi điều chưa, và việc đã xong, đang làm, dự định.
4. Câu ngắn, động từ đơn giản: "kiểm tra", không phải "tiến hành việc kiểm tra". Mỗi câu một ý. Dùng câu chủ động, trừ khi ai làm không quan trọng.
5. Không sáo ngữ: "không chỉ X mà còn Y", "điều đáng chú ý là", "tóm lại, có thể nói", "liền mạch", câu hỏi tu từ, liệt kê ba cho có nhịp, câu kết lặp lại đoạn văn. Không dịch word-by-word từ tiếng Anh.
6. Không gạch ngang dài, không emoji, không nhãn in đậm trước câu. Tiêu đề kết thúc không có dấu chấm. Định danh trong mã, tên tệp và tên hiển thị trên màn hình giữ nguyên.
7. Không chào hỏi, xin lỗi, cảm ơn hay rào đón như "có lẽ" và "có thể sẽ giúp". Thẳng thắn và lịch sự, như với đồng nghiệp; xưng hô với người dùng là "bạn".
8. Một tiêu chí hay tiêu đề là một câu trên một dòng. Một bình luận hay tin nhắn khoảng ba câu. Dài hơn thì đưa vào tài liệu.

Viết xong, đọc lại một lần và xóa mọi từ mà thiếu nó ý nghĩa vẫn còn nguyên.)rules"},
      {"zh-Hans", "Simplified Chinese", R"rules(用户读到的一切文字的规则：完成标准、问题标题和评论、变更摘要、消息、文档、提问、报告。

1. 先删。只写用户判断工作或进行下一步所需的内容。先写现状、变化，以及用户需要检查或决定的事。不要逐步罗列做了什么，不要换个说法重复。
2. 少问。有明显最优的选项时，直接采用，并用一行说明。必须问时，只问一次，附上选项和你的建议。
3. 写实际发生的事。不写“优化了”“提升了”“更稳健”，而写改了什么、怎么改的。判断要有数字或例子，已验证和未验证、已完成、进行中和计划中要分开。
4. 短句，动词直白：写“检查”，不写“进行检查操作”。一句一事。
5. 不用套话：“值得注意的是”“总而言之”“此外”“赋能”、翻译腔、反问、为节奏凑的三连排比、重复段落的结尾句。
6. 不用破折号、表情符号、句首加粗标签。标题末尾不加句号。代码标识符、文件名和界面上的名称保持原样。
7. 不写问候、道歉、感谢，也不用“也许”“可能会有帮助”之类的含糊话。像对同事一样直接、礼貌。
8. 完成标准和标题一行一句。评论和消息三句左右。更长的内容写进文档。

写完读一遍，删掉每个去掉后意思不变的词。)rules"},
      {"zh-Hant", "Traditional Chinese", R"rules(使用者讀到的一切文字的規則：完成標準、問題標題和留言、變更摘要、訊息、文件、提問、報告。

1. 先刪。只寫使用者判斷工作或進行下一步所需的內容。先寫現況、變化，以及使用者需要檢查或決定的事。不要逐步羅列做了什麼，不要換個說法重複。
2. 少問。有明顯最佳的選項時，直接採用，並用一行說明。必須問時，只問一次，附上選項和你的建議。
3. 寫實際發生的事。不寫「優化了」「提升了」「更穩健」，而寫改了什麼、怎麼改的。判斷要有數字或例子，已驗證和未驗證、已完成、進行中和規劃中要分開。
4. 短句，動詞直白：寫「檢查」，不寫「進行檢查作業」。一句一事。
5. 不用套話：「值得注意的是」「總而言之」「綜上所述」「賦能」、翻譯腔、反問、為節奏湊的三連排比、重複段落的結尾句。
6. 不用破折號、表情符號、句首粗體標籤。標題結尾不加句號。程式碼識別字、檔案名稱和畫面上的名稱保持原樣。
7. 不寫問候、道歉、感謝，也不用「也許」「可能會有幫助」之類的含糊話。像對同事一樣直接、有禮。
8. 完成標準和標題一行一句。留言和訊息三句左右。更長的內容寫進文件。

寫完讀一遍，刪掉每個去掉後意思不變的詞。)rules"},
      {"zh-HK", "Traditional Chinese (Hong Kong)", R"rules(使用者讀到的一切文字的規則：完成標準、問題標題和留言、變更摘要、訊息、文件、提問、報告。

1. 先刪。只寫使用者判斷工作或進行下一步所需的內容。先寫現況、變化，以及使用者需要檢查或決定的事。不要逐步羅列做了什麼，不要換個說法重複。
2. 少問。有明顯最佳的選項時，直接採用，並用一行說明。必須問時，只問一次，附上選項和你的建議。
3. 寫實際發生的事。不寫「優化了」「提升了」「更穩健」，而寫改了什麼、怎麼改的。判斷要有數字或例子，已驗證和未驗證、已完成、進行中和規劃中要分開。
4. 短句，動詞直白：寫「檢查」，不寫「進行檢查工序」。一句一事，用書面語，不用粵語口語。
5. 不用套話：「值得注意的是」「總而言之」「綜上所述」「賦能」、翻譯腔、反問、為節奏湊的三連排比、重複段落的結尾句。
6. 不用破折號、表情符號、句首粗體標籤。標題結尾不加句號。程式碼識別碼、檔案名稱和畫面上的名稱保持原樣。
7. 不寫問候、道歉、感謝，也不用「也許」「可能會有幫助」之類的含糊話。像對同事一樣直接、有禮。
8. 完成標準和標題一行一句。留言和訊息三句左右。更長的內容寫進文件。

寫完讀一遍，刪掉每個去掉後意思不變的詞。)rules"},
  }};
  // Returned by reference, so callers share one table, and the row pointers that
  // find_writing_rules takes from it stay valid after its loop ends.
  return kTable;
}

}  // namespace bm::system
