/*
 * Supplies a table of stock phrases in many languages, each with advice on what to write instead,
 * as one block of text compiled into the program. The single function reads no file, allocates
 * nothing and cannot fail; it returns a view of the same constant bytes on each call. Splitting
 * the text into lines and fields is left to the caller, which also has to pass over the lines that
 * begin with "#". To change a phrase or its advice, edit the text and rebuild.
 */
#include "system/stock_phrases.h"

namespace bm::system {

// Built into the program so both programs flag the same phrases.
std::string_view stock_phrase_list() {
  // The raw literal keeps tabs, quotes and line ends exactly as typed and ends only at the closing
  // mark with the word "list", so no row may contain that mark. Lines with "#" are part of the
  // data, not C++ comments. Fields are parted by tabs, never by blanks or commas: "en", "all talk,
  // no action" and its advice make three fields. An editor that turns tabs into spaces would break
  // the rows. Blanks inside a field count too: one Korean phrase ends in a space before its tab,
  // and trimming it would widen what it matches.
  static constexpr std::string_view kList = R"list(# Stock phrases of machine-written prose, with what to write instead.
# Format: <code or *>\t<phrase>\t<what to write instead>
# Rows are matched case-insensitively as plain text; phrases are written in lower case.
# Each block stands under a comment naming where its rows come from.
# source: Brindlemor (hand-written)
ko	가장 명확한	왜 맡았는지 알려 주지 않는 상투 이유입니다. 무엇이 문제이고 왜 지금 할 수 있는지 사실로 씁니다.
ko	가장 시급	급하다는 말 대신 지금 무엇이 깨지는지 씁니다.
ko	완결된	상투적인 평가어입니다. 끝나면 무엇이 달라지는지 씁니다.
ko	이를 통해	번역투입니다. 원인과 결과를 한 문장으로 잇습니다.
ko	해당 	'해당'은 가리키는 말을 다시 씁니다.
ko	단순히	'단순히 ~을 넘어'는 상투 문형입니다. 실제로 하는 일을 씁니다.
ko	핵심은	'핵심은 ~에 있습니다' 대신 그 내용을 바로 씁니다.
ko	또한	문장마다 붙는 접속사입니다. 빼도 뜻이 통하면 뺍니다.
ko	수행합니다	'확인을 수행합니다'가 아니라 '확인합니다'처럼 동사로 씁니다.
ko	하도록 구현했습니다	한 일 대신 사용자가 보게 될 변화를 첫 문장에 씁니다.
ko	개선했습니다	무엇이 어떻게 바뀌었는지 수치나 사례로 씁니다.
ko	최적화	무엇이 얼마나 빨라지거나 작아졌는지 씁니다.
ko	혹시	군말입니다. 빼고 바로 씁니다.
ko	가능하시다면	군말입니다. 빼고 바로 씁니다.
ko	·	가운뎃점 대신 '와', '과'로 잇거나 문장을 나눕니다.
ko	—	긴 대시 대신 문장을 나눕니다.
ko	「	홑낫표 대신 작은따옴표를 씁니다.
en	delve	Say what you looked at or found.
en	leverage	Write 'use'.
en	seamless	Say what works without a step.
en	robust	Say what it withstands, with a number if there is one.
en	it's worth noting	Drop it and state the point.
en	it is worth noting	Drop it and state the point.
en	moreover	Drop it; one point a sentence needs no connector.
en	furthermore	Drop it; one point a sentence needs no connector.
en	in conclusion	Drop it; end on the result.
en	game-changer	Say what changes and for whom.
en	in today's	Drop the scene-setting and start with the point.
en	not just	'Not just X but Y' is a stock frame: say Y.
en	—	Split the sentence instead of an em dash.
ja	させていただ	過剰な謙譲です。「します」で書きます。
ja	することができます	「できます」または動詞で書きます。
ja	と言えるでしょう	断定できることは断定します。
ja	非常に	程度は数字か例で示します。
zh	值得注意的是	删掉，直接说要点。
zh	总而言之	删掉，以结果收尾。
zh	此外	一句一事，不必连接词。
zh	赋能	写清楚具体做了什么。
de	darüber hinaus	Streichen; ein Gedanke pro Satz.
de	es ist wichtig zu beachten	Streichen und den Punkt direkt sagen.
de	nahtlos	Sagen, welcher Schritt wegfällt.
es	cabe destacar	Quítelo y diga el punto.
es	en conclusión	Quítelo; termine con el resultado.
es	además,	Una idea por frase no necesita conector.
fr	il est important de noter	Supprimez et dites le point.
fr	en conclusion	Supprimez; finissez sur le résultat.
fr	de plus,	Une idée par phrase n'a pas besoin de liaison.
pt	vale ressaltar	Retire e diga o ponto.
pt	em conclusão	Retire; termine com o resultado.
ru	стоит отметить	Уберите и скажите суть.
ru	в заключение	Уберите; закончите результатом.
*	!!	One exclamation mark at most, and rarely.
# source: Brindlemor (hand-written)
ar	تجدر الإشارة إلى	احذفها وقل الفكرة مباشرة.
ar	من الجدير بالذكر	احذفها وقل الفكرة مباشرة.
ar	في الختام	احذفها واختم بالنتيجة.
ar	في عالمنا اليوم	ابدأ بالفكرة نفسها.
ar	علاوة على ذلك	فكرة واحدة في الجملة لا تحتاج إلى رابط.
ar	يلعب دورًا محوريًا	اكتب ما يفعله بالضبط.
ca	cal destacar que	Elimina-ho i digues el punt directament.
ca	és important assenyalar	Elimina-ho i digues el punt directament.
ca	en conclusió	Elimina-ho i acaba amb el resultat.
ca	en el món actual	Comença pel punt mateix.
ca	juga un paper clau	Escriu exactament què fa.
cs	stojí za zmínku	Vypusťte to a řekněte věc přímo.
cs	je důležité poznamenat	Vypusťte to a řekněte věc přímo.
cs	závěrem lze říci	Vypusťte to a skončete výsledkem.
cs	v dnešní době	Začněte samotnou věcí.
cs	hraje klíčovou roli	Napište, co přesně dělá.
da	det er værd at bemærke	Slet det og sig pointen direkte.
da	det er vigtigt at bemærke	Slet det og sig pointen direkte.
da	i dagens verden	Begynd med selve pointen.
da	spiller en afgørende rolle	Skriv præcis, hvad det gør.
da	lad os dykke ned	Gå direkte til sagen.
el	αξίζει να σημειωθεί	Διαγράψτε το και πείτε το σημείο ευθέως.
el	είναι σημαντικό να σημειωθεί	Διαγράψτε το και πείτε το σημείο ευθέως.
el	εν κατακλείδι	Διαγράψτε το και τελειώστε με το αποτέλεσμα.
el	στη σημερινή εποχή	Ξεκινήστε με το ίδιο το σημείο.
el	παίζει καθοριστικό ρόλο	Γράψτε τι ακριβώς κάνει.
fi	on syytä huomata	Poista se ja sano asia suoraan.
fi	on tärkeää huomata	Poista se ja sano asia suoraan.
fi	yhteenvetona voidaan todeta	Poista se ja lopeta tulokseen.
fi	nykypäivän maailmassa	Aloita itse asiasta.
fi	on keskeisessä roolissa	Kirjoita, mitä se tarkalleen tekee.
he	חשוב לציין ש	מחקו ואמרו את הנקודה ישירות.
he	ראוי לציין	מחקו ואמרו את הנקודה ישירות.
he	לסיכום ניתן לומר	מחקו וסיימו בתוצאה.
he	בעולם של היום	התחילו בנקודה עצמה.
he	ממלא תפקיד מרכזי	כתבו מה בדיוק זה עושה.
hi	यह ध्यान देने योग्य है	इसे हटाएँ और बात सीधे कहें।
hi	यह उल्लेखनीय है कि	इसे हटाएँ और बात सीधे कहें।
hi	निष्कर्ष के तौर पर	इसे हटाएँ और नतीजे पर ख़त्म करें।
hi	आज के दौर में	सीधे मुद्दे से शुरू करें।
hi	अहम भूमिका निभाता है	लिखें कि यह ठीक-ठीक क्या करता है।
hr	vrijedi napomenuti	Izbrišite to i recite poantu izravno.
hr	važno je napomenuti	Izbrišite to i recite poantu izravno.
hr	zaključno se može reći	Izbrišite to i završite rezultatom.
hr	u današnjem svijetu	Počnite samom poantom.
hr	igra ključnu ulogu	Napišite što točno radi.
hu	érdemes megjegyezni	Hagyja el, és mondja ki egyenesen a lényeget.
hu	fontos megjegyezni	Hagyja el, és mondja ki egyenesen a lényeget.
hu	összefoglalva elmondható	Hagyja el, és az eredménnyel zárjon.
hu	a mai világban	Magával a lényeggel kezdjen.
hu	kulcsszerepet játszik	Írja le, pontosan mit csinál.
id	perlu dicatat bahwa	Hapus dan sampaikan intinya langsung.
id	penting untuk dicatat	Hapus dan sampaikan intinya langsung.
id	sebagai kesimpulan	Hapus dan akhiri dengan hasilnya.
id	di era digital ini	Mulai langsung dari intinya.
id	memainkan peran penting	Tulis apa persisnya yang dilakukan.
id	tidak hanya itu	Satu gagasan per kalimat tidak perlu kata penghubung.
it	vale la pena notare	Toglilo e di' il punto direttamente.
it	è importante notare	Toglilo e di' il punto direttamente.
it	in conclusione	Toglilo e chiudi con il risultato.
it	nel mondo di oggi	Comincia dal punto stesso.
it	svolge un ruolo fondamentale	Scrivi che cosa fa esattamente.
ms	perlu diingat bahawa	Buang dan nyatakan intinya terus.
ms	sebagai kesimpulannya	Buang dan akhiri dengan hasilnya.
ms	dalam dunia hari ini	Mulakan dengan intinya sendiri.
ms	memainkan peranan penting	Tulis apa sebenarnya yang dilakukan.
ms	tambahan pula	Satu idea satu ayat tidak perlu penghubung.
nb	det er verdt å merke seg	Stryk det og si poenget direkte.
nb	det er viktig å merke seg	Stryk det og si poenget direkte.
nb	i dagens samfunn	Begynn med selve poenget.
nb	spiller en avgjørende rolle	Skriv nøyaktig hva det gjør.
nb	la oss dykke ned	Gå rett på sak.
nl	het is belangrijk om op te merken	Schrap het en zeg het punt direct.
nl	het is vermeldenswaard	Schrap het en zeg het punt direct.
nl	tot slot kunnen we	Schrap het en eindig met het resultaat.
nl	in de wereld van vandaag	Begin met het punt zelf.
nl	speelt een cruciale rol	Schrijf wat het precies doet.
pl	warto zauważyć	Usuń to i powiedz rzecz wprost.
pl	warto podkreślić	Usuń to i powiedz rzecz wprost.
pl	podsumowując można stwierdzić	Usuń to i zakończ wynikiem.
pl	w dzisiejszym świecie	Zacznij od samej rzeczy.
pl	odgrywa kluczową rolę	Napisz, co dokładnie robi.
ro	merită menționat	Scoateți-o și spuneți ideea direct.
ro	este important de menționat	Scoateți-o și spuneți ideea direct.
ro	în concluzie	Scoateți-o și încheiați cu rezultatul.
ro	în lumea de azi	Începeți cu ideea însăși.
ro	joacă un rol esențial	Scrieți ce face exact.
sk	stojí za zmienku	Vynechajte to a povedzte vec priamo.
sk	je dôležité poznamenať	Vynechajte to a povedzte vec priamo.
sk	na záver možno povedať	Vynechajte to a skončite výsledkom.
sk	v dnešnej dobe	Začnite samotnou vecou.
sk	zohráva kľúčovú úlohu	Napíšte, čo presne robí.
sl	velja omeniti	Izbrišite in povejte bistvo neposredno.
sl	pomembno je poudariti	Izbrišite in povejte bistvo neposredno.
sl	za zaključek lahko rečemo	Izbrišite in končajte z rezultatom.
sl	v današnjem svetu	Začnite kar z bistvom.
sl	igra ključno vlogo	Napišite, kaj natanko počne.
sv	det är värt att notera	Stryk det och säg poängen direkt.
sv	det är viktigt att notera	Stryk det och säg poängen direkt.
sv	i dagens värld	Börja med själva poängen.
sv	spelar en avgörande roll	Skriv exakt vad det gör.
sv	låt oss dyka in	Gå rakt på sak.
th	เป็นที่น่าสังเกตว่า	ตัดออกแล้วบอกประเด็นตรง ๆ
th	สิ่งสำคัญที่ต้องทราบคือ	ตัดออกแล้วบอกประเด็นตรง ๆ
th	โดยสรุปแล้ว	ตัดออกแล้วจบด้วยผลลัพธ์
th	ในยุคปัจจุบัน	เริ่มที่ประเด็นเลย
th	มีบทบาทสำคัญ	เขียนว่ามันทำอะไรอย่างแน่ชัด
tr	belirtmek gerekir ki	Silin ve asıl noktayı doğrudan söyleyin.
tr	unutulmamalıdır ki	Silin ve asıl noktayı doğrudan söyleyin.
tr	özetlemek gerekirse	Silin ve sonuçla bitirin.
tr	günümüz dünyasında	Doğrudan konunun kendisiyle başlayın.
tr	kilit bir rol oynar	Tam olarak ne yaptığını yazın.
vi	điều đáng chú ý là	Bỏ đi và nói thẳng ý chính.
vi	cần lưu ý rằng	Bỏ đi và nói thẳng ý chính.
vi	tóm lại, có thể nói	Bỏ đi và kết thúc bằng kết quả.
vi	trong thế giới ngày nay	Bắt đầu ngay bằng ý chính.
vi	đóng vai trò quan trọng	Viết chính xác nó làm gì.
zh-Hant	總而言之	刪掉，以結果收尾。
zh-Hant	綜上所述	刪掉，以結果收尾。
zh-Hant	賦能	寫清楚具體做了什麼。
zh-HK	總而言之	刪掉，以結果收尾。
zh-HK	綜上所述	刪掉，以結果收尾。
zh-HK	賦能	寫清楚具體做了甚麼。
# source: humanizer-ua (MIT) phrases/uk.txt
uk	варто зазначити	Прибери підводку, залиш твердження
uk	слід зазначити	Прибери підводку, залиш твердження
uk	важливо відзначити	Прибери підводку, скажи суть
uk	на завершення	Прибери, закінчи результатом
uk	крім того	Одна думка в реченні не потребує сполучника
uk	відіграє ключову роль	Напиши, що саме воно робить
# source: skills (MIT) email/phrases.md
en	i hope this email finds you well	Stock phrase; drop it or write the concrete fact.
en	i hope this message finds you well	Stock phrase; drop it or write the concrete fact.
en	just following up	Stock phrase; drop it or write the concrete fact.
en	just circling back	Stock phrase; drop it or write the concrete fact.
en	hope all is well	Stock phrase; drop it or write the concrete fact.
en	i wanted to reach out	Stock phrase; drop it or write the concrete fact.
en	touching base	Stock phrase; drop it or write the concrete fact.
en	per my last email	Stock phrase; drop it or write the concrete fact.
en	as per our conversation	Stock phrase; drop it or write the concrete fact.
en	please do not hesitate to	Stock phrase; drop it or write the concrete fact.
en	at your earliest convenience	Stock phrase; drop it or write the concrete fact.
en	i look forward to hearing from you	Stock phrase; drop it or write the concrete fact.
en	just wanted to	Wanted to
en	i would love to	I'd like to
en	it would be amazing if	Could we
en	i was hoping that maybe	Could we
# source: anti-ai-writing (MIT) rules/phrases.txt
en	as an ai language model	Stock phrase; drop it or write the concrete fact.
en	i hope this helps	Stock phrase; drop it or write the concrete fact.
# source: yomiyasu (MIT) dict/hedges.txt
ja	かもしれない	定型句です。削るか、具体的な事実を書きます。
ja	と思われる	定型句です。削るか、具体的な事実を書きます。
ja	と考えられる	定型句です。削るか、具体的な事実を書きます。
ja	ではないでしょうか	定型句です。削るか、具体的な事実を書きます。
ja	と言っても過言ではない	定型句です。削るか、具体的な事実を書きます。
ja	ような気がする	定型句です。削るか、具体的な事実を書きます。
# source: slop-radar (MIT) lists/de.txt
de	im kern	Floskel; streichen oder die konkrete Tatsache schreiben.
de	tauchen wir ein	Floskel; streichen oder die konkrete Tatsache schreiben.
de	alles in allem	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in der heutigen zeit	Floskel; streichen oder die konkrete Tatsache schreiben.
de	spielt eine entscheidende rolle	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es lässt sich festhalten	Floskel; streichen oder die konkrete Tatsache schreiben.
de	nicht nur	Floskel; streichen oder die konkrete Tatsache schreiben.
de	sondern auch	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein wahrer meilenstein	Floskel; streichen oder die konkrete Tatsache schreiben.
de	auf ein neues level	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ganzheitlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	maßgeschneidert	Floskel; streichen oder die konkrete Tatsache schreiben.
de	bahnbrechend	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im folgenden	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zusammenfassend lässt sich sagen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es ist erwähnenswert	Floskel; streichen oder die konkrete Tatsache schreiben.
de	von entscheidender bedeutung	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in diesem zusammenhang	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine vielzahl von	Floskel; streichen oder die konkrete Tatsache schreiben.
de	unverzichtbar	Floskel; streichen oder die konkrete Tatsache schreiben.
de	letztendlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	grundsätzlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im grunde genommen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es sei darauf hingewiesen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es ist zu beachten	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in einer welt, in der	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in der heutigen digitalen welt	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine schlüsselrolle	Floskel; streichen oder die konkrete Tatsache schreiben.
de	spielt eine wichtige rolle	Floskel; streichen oder die konkrete Tatsache schreiben.
de	von zentraler bedeutung	Floskel; streichen oder die konkrete Tatsache schreiben.
de	von großer bedeutung	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein entscheidender faktor	Floskel; streichen oder die konkrete Tatsache schreiben.
de	nicht zuletzt	Floskel; streichen oder die konkrete Tatsache schreiben.
de	last but not least	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zu guter letzt	Floskel; streichen oder die konkrete Tatsache schreiben.
de	abschließend lässt sich sagen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zusammengefasst	Floskel; streichen oder die konkrete Tatsache schreiben.
de	auf den punkt gebracht	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wie bereits erwähnt	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wie oben erwähnt	Floskel; streichen oder die konkrete Tatsache schreiben.
de	darüber hinaus ist	Floskel; streichen oder die konkrete Tatsache schreiben.
de	des weiteren	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ferner	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zudem	Floskel; streichen oder die konkrete Tatsache schreiben.
de	außerdem ist es	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in anbetracht	Floskel; streichen oder die konkrete Tatsache schreiben.
de	vor diesem hintergrund	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im hinblick auf	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in bezug auf	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im rahmen von	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im zuge dessen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	nichtsdestotrotz	Floskel; streichen oder die konkrete Tatsache schreiben.
de	nichtsdestoweniger	Floskel; streichen oder die konkrete Tatsache schreiben.
de	dennoch ist es	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es bleibt festzuhalten	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es zeigt sich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es wird deutlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	deutlich wird	Floskel; streichen oder die konkrete Tatsache schreiben.
de	es liegt auf der hand	Floskel; streichen oder die konkrete Tatsache schreiben.
de	selbstverständlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zweifellos	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ohne zweifel	Floskel; streichen oder die konkrete Tatsache schreiben.
de	unbestreitbar	Floskel; streichen oder die konkrete Tatsache schreiben.
de	tatsächlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	in der tat	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wahrhaft	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wahrlich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wegweisend	Floskel; streichen oder die konkrete Tatsache schreiben.
de	revolutionär	Floskel; streichen oder die konkrete Tatsache schreiben.
de	innovativ	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zukunftsweisend	Floskel; streichen oder die konkrete Tatsache schreiben.
de	zukunftssicher	Floskel; streichen oder die konkrete Tatsache schreiben.
de	nachhaltig	Floskel; streichen oder die konkrete Tatsache schreiben.
de	vielschichtig	Floskel; streichen oder die konkrete Tatsache schreiben.
de	facettenreich	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine reise	Floskel; streichen oder die konkrete Tatsache schreiben.
de	auf eine reise	Floskel; streichen oder die konkrete Tatsache schreiben.
de	begeben wir uns	Floskel; streichen oder die konkrete Tatsache schreiben.
de	lassen sie uns	Floskel; streichen oder die konkrete Tatsache schreiben.
de	lass uns eintauchen	Floskel; streichen oder die konkrete Tatsache schreiben.
de	werfen wir einen blick	Floskel; streichen oder die konkrete Tatsache schreiben.
de	schauen wir uns	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein genauerer blick	Floskel; streichen oder die konkrete Tatsache schreiben.
de	im detail betrachtet	Floskel; streichen oder die konkrete Tatsache schreiben.
de	tiefgreifend	Floskel; streichen oder die konkrete Tatsache schreiben.
de	umfassend	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein umfassender leitfaden	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein tiefer einblick	Floskel; streichen oder die konkrete Tatsache schreiben.
de	einblicke gewähren	Floskel; streichen oder die konkrete Tatsache schreiben.
de	wertvolle einblicke	Floskel; streichen oder die konkrete Tatsache schreiben.
de	ein breites spektrum	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine breite palette	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine fülle von	Floskel; streichen oder die konkrete Tatsache schreiben.
de	eine reihe von	Floskel; streichen oder die konkrete Tatsache schreiben.
de	unzählige	Floskel; streichen oder die konkrete Tatsache schreiben.
de	mühelos	Floskel; streichen oder die konkrete Tatsache schreiben.
de	reibungslos	Floskel; streichen oder die konkrete Tatsache schreiben.
de	optimal	Floskel; streichen oder die konkrete Tatsache schreiben.
de	effizient gestalten	Floskel; streichen oder die konkrete Tatsache schreiben.
de	das volle potenzial	Floskel; streichen oder die konkrete Tatsache schreiben.
de	potenzial entfalten	Floskel; streichen oder die konkrete Tatsache schreiben.
de	potenzial ausschöpfen	Floskel; streichen oder die konkrete Tatsache schreiben.
# source: slop-radar (MIT) lists/en.txt
en	deep dive	Stock phrase; drop it or write the concrete fact.
en	buckle up	Stock phrase; drop it or write the concrete fact.
en	embark on	Stock phrase; drop it or write the concrete fact.
en	a testament to	Stock phrase; drop it or write the concrete fact.
en	tapestry	Stock phrase; drop it or write the concrete fact.
en	navigate the complexities	Stock phrase; drop it or write the concrete fact.
en	in the realm of	Stock phrase; drop it or write the concrete fact.
en	unlock the potential	Stock phrase; drop it or write the concrete fact.
en	elevate your	Stock phrase; drop it or write the concrete fact.
en	it's important to note	Stock phrase; drop it or write the concrete fact.
en	it is important to note	Stock phrase; drop it or write the concrete fact.
en	plays a crucial role	Stock phrase; drop it or write the concrete fact.
en	plays a pivotal role	Stock phrase; drop it or write the concrete fact.
en	a myriad of	Stock phrase; drop it or write the concrete fact.
en	ever-evolving	Stock phrase; drop it or write the concrete fact.
en	cutting-edge	Stock phrase; drop it or write the concrete fact.
en	harness the power	Stock phrase; drop it or write the concrete fact.
en	dive into	Stock phrase; drop it or write the concrete fact.
en	let's dive in	Stock phrase; drop it or write the concrete fact.
en	at the end of the day	Stock phrase; drop it or write the concrete fact.
en	paradigm shift	Stock phrase; drop it or write the concrete fact.
en	best-in-class	Stock phrase; drop it or write the concrete fact.
en	streamline	Stock phrase; drop it or write the concrete fact.
en	empower	Stock phrase; drop it or write the concrete fact.
en	holistic	Stock phrase; drop it or write the concrete fact.
en	synergy	Stock phrase; drop it or write the concrete fact.
en	in summary	Stock phrase; drop it or write the concrete fact.
en	to summarize	Stock phrase; drop it or write the concrete fact.
en	needless to say	Stock phrase; drop it or write the concrete fact.
en	without further ado	Stock phrase; drop it or write the concrete fact.
en	rest assured	Stock phrase; drop it or write the concrete fact.
en	look no further	Stock phrase; drop it or write the concrete fact.
en	fast-paced world	Stock phrase; drop it or write the concrete fact.
en	ever-changing landscape	Stock phrase; drop it or write the concrete fact.
en	stands as a	Stock phrase; drop it or write the concrete fact.
en	serves as a	Stock phrase; drop it or write the concrete fact.
en	underscores	Stock phrase; drop it or write the concrete fact.
en	meticulous	Stock phrase; drop it or write the concrete fact.
en	bustling	Stock phrase; drop it or write the concrete fact.
en	vibrant	Stock phrase; drop it or write the concrete fact.
en	intricate	Stock phrase; drop it or write the concrete fact.
en	notably	Stock phrase; drop it or write the concrete fact.
en	crucially	Stock phrase; drop it or write the concrete fact.
en	overall,	Stock phrase; drop it or write the concrete fact.
en	ultimately,	Stock phrase; drop it or write the concrete fact.
en	additionally,	Stock phrase; drop it or write the concrete fact.
en	a rich tapestry	Stock phrase; drop it or write the concrete fact.
en	a symphony of	Stock phrase; drop it or write the concrete fact.
en	a beacon of	Stock phrase; drop it or write the concrete fact.
en	a treasure trove of	Stock phrase; drop it or write the concrete fact.
en	a delicate balance	Stock phrase; drop it or write the concrete fact.
en	a nuanced understanding	Stock phrase; drop it or write the concrete fact.
en	a pivotal moment	Stock phrase; drop it or write the concrete fact.
en	a stark reminder	Stock phrase; drop it or write the concrete fact.
en	a wealth of	Stock phrase; drop it or write the concrete fact.
en	an array of	Stock phrase; drop it or write the concrete fact.
en	a plethora of	Stock phrase; drop it or write the concrete fact.
en	a multitude of	Stock phrase; drop it or write the concrete fact.
en	a deep understanding	Stock phrase; drop it or write the concrete fact.
en	a key takeaway	Stock phrase; drop it or write the concrete fact.
en	a game changer	Stock phrase; drop it or write the concrete fact.
en	actionable insights	Stock phrase; drop it or write the concrete fact.
en	aligns with	Stock phrase; drop it or write the concrete fact.
en	as we navigate	Stock phrase; drop it or write the concrete fact.
en	at its core	Stock phrase; drop it or write the concrete fact.
en	at the heart of	Stock phrase; drop it or write the concrete fact.
en	at the forefront	Stock phrase; drop it or write the concrete fact.
en	bear in mind	Stock phrase; drop it or write the concrete fact.
en	beacon of hope	Stock phrase; drop it or write the concrete fact.
en	boasts a	Stock phrase; drop it or write the concrete fact.
en	breathtaking	Stock phrase; drop it or write the concrete fact.
en	bridging the gap	Stock phrase; drop it or write the concrete fact.
en	captivating	Stock phrase; drop it or write the concrete fact.
en	commendable	Stock phrase; drop it or write the concrete fact.
en	comprehensive guide	Stock phrase; drop it or write the concrete fact.
en	consequently,	Stock phrase; drop it or write the concrete fact.
en	crafted with care	Stock phrase; drop it or write the concrete fact.
en	crucial role	Stock phrase; drop it or write the concrete fact.
en	cultivate	Stock phrase; drop it or write the concrete fact.
en	dance of	Stock phrase; drop it or write the concrete fact.
en	daunting	Stock phrase; drop it or write the concrete fact.
en	delve deeper	Stock phrase; drop it or write the concrete fact.
en	delves into	Stock phrase; drop it or write the concrete fact.
en	designed to enhance	Stock phrase; drop it or write the concrete fact.
en	dynamic landscape	Stock phrase; drop it or write the concrete fact.
en	embark on a journey	Stock phrase; drop it or write the concrete fact.
en	embrace the	Stock phrase; drop it or write the concrete fact.
en	enhance your	Stock phrase; drop it or write the concrete fact.
en	enigmatic	Stock phrase; drop it or write the concrete fact.
en	ensuring that	Stock phrase; drop it or write the concrete fact.
en	esteemed	Stock phrase; drop it or write the concrete fact.
en	every step of the way	Stock phrase; drop it or write the concrete fact.
en	evolving landscape	Stock phrase; drop it or write the concrete fact.
en	exemplifies	Stock phrase; drop it or write the concrete fact.
en	fascinating	Stock phrase; drop it or write the concrete fact.
en	fostering	Stock phrase; drop it or write the concrete fact.
en	foster a sense of	Stock phrase; drop it or write the concrete fact.
en	from the get-go	Stock phrase; drop it or write the concrete fact.
en	furthermore,	Stock phrase; drop it or write the concrete fact.
en	gain valuable insights	Stock phrase; drop it or write the concrete fact.
en	game-changing	Stock phrase; drop it or write the concrete fact.
en	groundbreaking	Stock phrase; drop it or write the concrete fact.
en	hidden gem	Stock phrase; drop it or write the concrete fact.
en	highlights the importance	Stock phrase; drop it or write the concrete fact.
en	i cannot stress enough	Stock phrase; drop it or write the concrete fact.
en	illuminate	Stock phrase; drop it or write the concrete fact.
en	in a world where	Stock phrase; drop it or write the concrete fact.
en	in an era of	Stock phrase; drop it or write the concrete fact.
en	in essence	Stock phrase; drop it or write the concrete fact.
en	in light of	Stock phrase; drop it or write the concrete fact.
en	in the digital age	Stock phrase; drop it or write the concrete fact.
en	in the ever-evolving	Stock phrase; drop it or write the concrete fact.
en	in this article	Stock phrase; drop it or write the concrete fact.
en	in this day and age	Stock phrase; drop it or write the concrete fact.
en	indelible mark	Stock phrase; drop it or write the concrete fact.
en	innovative solutions	Stock phrase; drop it or write the concrete fact.
en	intricacies	Stock phrase; drop it or write the concrete fact.
en	it goes without saying	Stock phrase; drop it or write the concrete fact.
en	it is crucial to	Stock phrase; drop it or write the concrete fact.
en	it is essential to	Stock phrase; drop it or write the concrete fact.
en	it's crucial to	Stock phrase; drop it or write the concrete fact.
en	it's essential to	Stock phrase; drop it or write the concrete fact.
en	journey of	Stock phrase; drop it or write the concrete fact.
en	key insights	Stock phrase; drop it or write the concrete fact.
en	labyrinth	Stock phrase; drop it or write the concrete fact.
en	landscape of	Stock phrase; drop it or write the concrete fact.
en	leveraging	Stock phrase; drop it or write the concrete fact.
en	let's explore	Stock phrase; drop it or write the concrete fact.
en	let's unpack	Stock phrase; drop it or write the concrete fact.
en	like never before	Stock phrase; drop it or write the concrete fact.
en	look no further than	Stock phrase; drop it or write the concrete fact.
en	making waves	Stock phrase; drop it or write the concrete fact.
en	meticulously	Stock phrase; drop it or write the concrete fact.
en	mind-boggling	Stock phrase; drop it or write the concrete fact.
en	navigating the	Stock phrase; drop it or write the concrete fact.
en	nestled	Stock phrase; drop it or write the concrete fact.
en	next-level	Stock phrase; drop it or write the concrete fact.
en	not only but also	Stock phrase; drop it or write the concrete fact.
en	nuanced	Stock phrase; drop it or write the concrete fact.
en	on the other hand	Stock phrase; drop it or write the concrete fact.
en	one cannot overstate	Stock phrase; drop it or write the concrete fact.
en	orchestrate	Stock phrase; drop it or write the concrete fact.
en	paving the way	Stock phrase; drop it or write the concrete fact.
en	pivotal	Stock phrase; drop it or write the concrete fact.
en	plethora	Stock phrase; drop it or write the concrete fact.
en	profound	Stock phrase; drop it or write the concrete fact.
en	push the boundaries	Stock phrase; drop it or write the concrete fact.
en	realm	Stock phrase; drop it or write the concrete fact.
en	redefine	Stock phrase; drop it or write the concrete fact.
en	remarkable	Stock phrase; drop it or write the concrete fact.
en	reimagine	Stock phrase; drop it or write the concrete fact.
en	resonate with	Stock phrase; drop it or write the concrete fact.
en	revolutionize	Stock phrase; drop it or write the concrete fact.
en	revolutionary	Stock phrase; drop it or write the concrete fact.
en	seamlessly	Stock phrase; drop it or write the concrete fact.
en	shed light on	Stock phrase; drop it or write the concrete fact.
en	showcasing	Stock phrase; drop it or write the concrete fact.
en	significant impact	Stock phrase; drop it or write the concrete fact.
en	skyrocket	Stock phrase; drop it or write the concrete fact.
en	stand out from the crowd	Stock phrase; drop it or write the concrete fact.
en	state-of-the-art	Stock phrase; drop it or write the concrete fact.
en	strive to	Stock phrase; drop it or write the concrete fact.
en	supercharge	Stock phrase; drop it or write the concrete fact.
en	take it to the next level	Stock phrase; drop it or write the concrete fact.
en	testament	Stock phrase; drop it or write the concrete fact.
en	the world of	Stock phrase; drop it or write the concrete fact.
en	thought-provoking	Stock phrase; drop it or write the concrete fact.
en	thrilling	Stock phrase; drop it or write the concrete fact.
en	to put it simply	Stock phrase; drop it or write the concrete fact.
en	transformative	Stock phrase; drop it or write the concrete fact.
en	treasure trove	Stock phrase; drop it or write the concrete fact.
en	truly remarkable	Stock phrase; drop it or write the concrete fact.
en	uncharted territory	Stock phrase; drop it or write the concrete fact.
en	understanding the nuances	Stock phrase; drop it or write the concrete fact.
en	unleash	Stock phrase; drop it or write the concrete fact.
en	unlocking	Stock phrase; drop it or write the concrete fact.
en	unparalleled	Stock phrase; drop it or write the concrete fact.
en	unprecedented	Stock phrase; drop it or write the concrete fact.
en	unravel	Stock phrase; drop it or write the concrete fact.
en	unveil	Stock phrase; drop it or write the concrete fact.
en	utilize	Stock phrase; drop it or write the concrete fact.
en	valuable insights	Stock phrase; drop it or write the concrete fact.
en	vast array	Stock phrase; drop it or write the concrete fact.
en	venture into	Stock phrase; drop it or write the concrete fact.
en	vital role	Stock phrase; drop it or write the concrete fact.
en	weave	Stock phrase; drop it or write the concrete fact.
en	whimsical	Stock phrase; drop it or write the concrete fact.
en	with that being said	Stock phrase; drop it or write the concrete fact.
en	woven	Stock phrase; drop it or write the concrete fact.
en	you're not alone	Stock phrase; drop it or write the concrete fact.
en	zest	Stock phrase; drop it or write the concrete fact.
en	a testament to the	Stock phrase; drop it or write the concrete fact.
en	game changer	Stock phrase; drop it or write the concrete fact.
en	embarking on	Stock phrase; drop it or write the concrete fact.
en	elevate	Stock phrase; drop it or write the concrete fact.
en	embrace	Stock phrase; drop it or write the concrete fact.
en	foster	Stock phrase; drop it or write the concrete fact.
en	harness	Stock phrase; drop it or write the concrete fact.
en	leverage the power	Stock phrase; drop it or write the concrete fact.
en	robust solution	Stock phrase; drop it or write the concrete fact.
en	seamless integration	Stock phrase; drop it or write the concrete fact.
en	in the fast-paced	Stock phrase; drop it or write the concrete fact.
en	ever-growing	Stock phrase; drop it or write the concrete fact.
en	top-notch	Stock phrase; drop it or write the concrete fact.
en	world-class	Stock phrase; drop it or write the concrete fact.
en	one-stop shop	Stock phrase; drop it or write the concrete fact.
en	deep-dive	Stock phrase; drop it or write the concrete fact.
en	thought leader	Stock phrase; drop it or write the concrete fact.
en	circle back	Stock phrase; drop it or write the concrete fact.
en	moving forward	Stock phrase; drop it or write the concrete fact.
en	going forward	Stock phrase; drop it or write the concrete fact.
en	on a journey	Stock phrase; drop it or write the concrete fact.
en	the power of	Stock phrase; drop it or write the concrete fact.
en	keen eye	Stock phrase; drop it or write the concrete fact.
en	a testament	Stock phrase; drop it or write the concrete fact.
en	a must-have	Stock phrase; drop it or write the concrete fact.
en	must-read	Stock phrase; drop it or write the concrete fact.
en	look beyond	Stock phrase; drop it or write the concrete fact.
en	as such,	Stock phrase; drop it or write the concrete fact.
en	thus,	Stock phrase; drop it or write the concrete fact.
en	hence,	Stock phrase; drop it or write the concrete fact.
en	in closing	Stock phrase; drop it or write the concrete fact.
en	to conclude	Stock phrase; drop it or write the concrete fact.
en	in a nutshell	Stock phrase; drop it or write the concrete fact.
en	all in all	Stock phrase; drop it or write the concrete fact.
en	by leveraging	Stock phrase; drop it or write the concrete fact.
en	key role	Stock phrase; drop it or write the concrete fact.
en	key factor	Stock phrase; drop it or write the concrete fact.
en	foster innovation	Stock phrase; drop it or write the concrete fact.
en	drive innovation	Stock phrase; drop it or write the concrete fact.
en	spearhead	Stock phrase; drop it or write the concrete fact.
en	holistic approach	Stock phrase; drop it or write the concrete fact.
en	data-driven	Stock phrase; drop it or write the concrete fact.
# source: vale (MIT) styles/proselint/Cliches.yml
en	all things considered	Stock phrase; drop it or write the concrete fact.
en	at this point in time	Stock phrase; drop it or write the concrete fact.
en	avoid like the plague	Stock phrase; drop it or write the concrete fact.
en	back to square one	Stock phrase; drop it or write the concrete fact.
en	ballpark figure	Stock phrase; drop it or write the concrete fact.
en	bite the bullet	Stock phrase; drop it or write the concrete fact.
en	the bottom line	Stock phrase; drop it or write the concrete fact.
en	by and large	Stock phrase; drop it or write the concrete fact.
en	cross that bridge	Stock phrase; drop it or write the concrete fact.
en	easier said than done	Stock phrase; drop it or write the concrete fact.
en	few and far between	Stock phrase; drop it or write the concrete fact.
en	first and foremost	Stock phrase; drop it or write the concrete fact.
en	for all intents and purposes	Stock phrase; drop it or write the concrete fact.
en	hit the ground running	Stock phrase; drop it or write the concrete fact.
en	in the final analysis	Stock phrase; drop it or write the concrete fact.
en	last but not least	Stock phrase; drop it or write the concrete fact.
en	low-hanging fruit	Stock phrase; drop it or write the concrete fact.
en	move the needle	Stock phrase; drop it or write the concrete fact.
en	on the same page	Stock phrase; drop it or write the concrete fact.
en	think outside the box	Stock phrase; drop it or write the concrete fact.
en	time will tell	Stock phrase; drop it or write the concrete fact.
en	tip of the iceberg	Stock phrase; drop it or write the concrete fact.
en	when all is said and done	Stock phrase; drop it or write the concrete fact.
en	win-win	Stock phrase; drop it or write the concrete fact.
en	a chip off the old block	Stock phrase; drop it or write the concrete fact.
en	a clean slate	Stock phrase; drop it or write the concrete fact.
en	a dark and stormy night	Stock phrase; drop it or write the concrete fact.
en	a far cry	Stock phrase; drop it or write the concrete fact.
en	a fate worse than death	Stock phrase; drop it or write the concrete fact.
en	a fine kettle of fish	Stock phrase; drop it or write the concrete fact.
en	a loose cannon	Stock phrase; drop it or write the concrete fact.
en	a penny saved is a penny earned	Stock phrase; drop it or write the concrete fact.
en	a perfect storm	Stock phrase; drop it or write the concrete fact.
en	a tough row to hoe	Stock phrase; drop it or write the concrete fact.
en	acid test	Stock phrase; drop it or write the concrete fact.
en	add insult to injury	Stock phrase; drop it or write the concrete fact.
en	against all odds	Stock phrase; drop it or write the concrete fact.
en	air your dirty laundry	Stock phrase; drop it or write the concrete fact.
en	all fun and games	Stock phrase; drop it or write the concrete fact.
en	all in a day's work	Stock phrase; drop it or write the concrete fact.
en	all talk, no action	Stock phrase; drop it or write the concrete fact.
en	all thumbs	Stock phrase; drop it or write the concrete fact.
en	all your eggs in one basket	Stock phrase; drop it or write the concrete fact.
en	all's fair in love and war	Stock phrase; drop it or write the concrete fact.
en	all's well that ends well	Stock phrase; drop it or write the concrete fact.
en	almighty dollar	Stock phrase; drop it or write the concrete fact.
en	american as apple pie	Stock phrase; drop it or write the concrete fact.
en	an axe to grind	Stock phrase; drop it or write the concrete fact.
en	another day, another dollar	Stock phrase; drop it or write the concrete fact.
)list";
  // The view stays valid for the life of the program because the literal has static storage, so
  // callers may keep pieces of it without copying. Its size counts bytes, not characters, which
  // matters for the many rows outside ASCII. The text ends with a line break, so a plain split at
  // line ends yields one empty piece last. Phrases also overlap: "a testament to the" contains "a
  // testament to", "a testament" and "testament", each with its own row, so one passage can fit
  // several rows.
  return kList;
}

}  // namespace bm::system
