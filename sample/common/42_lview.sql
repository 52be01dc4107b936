-- Sample list views of GetLView over the rows of pg/42_lview_rows.sql and
-- mariadb/42_lview_rows.sql (the structures' "tstructs" rows are there too,
-- stored compressed per dialect):
--   lv_sale     the list of structure "lv_sale": 3,000 sales, a literal with
--               capitals ('Open' as status), a scalar sub-query with its own
--               where (the region), no outer where
--   lv_citysum  the list of structure "lv_citysum": sales grouped by city
--               with aliased aggregates, a declared parameter "pqty", a
--               hidden one "pmaxqty" read by its statement, and a column
--               "who" computed from the variable "username"
--   lv_mine     the customized view of user "demo" of "lv_sale": the sales
--               of city K6, newest first
--   lv_token    the list of structure "lv_token": one row answering its
--               declared parameter "ptoken", named like a secret
--   lv_west     the customized view of user "demo" of "lv_sale": the sales
--               of the cities K5 and K6, chosen by a where holding an "or"
--   lv_acc      the customized view of user "demo" of "lv_sale" over the
--               twelve named sales of "acc_sales" (common/40_iview_ops.sql)
--   lv_big      the customized view of user "demo" of "lv_sale" filtered by
--               the form's view filter ("and s.amount > 100")
--   lv_cityq    the customized view of user "demo" of "lv_citysum" filtered
--               by its form's view filter, which reads the parameter "pqty"
--   lv_pick     the customized view of user "demo" of "lv_sale" whose
--               parameter "pcol" names the column it shows
-- The structures' forms give "lv_sale" the view filter "and s.amount > 100"
-- and "lv_citysum" the view filter "and s.qty >= " + pqty.
-- Access: the role "sales" is granted the structures and their list views;
-- the structure "lv_nolist" has no list view.
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_sale', 'Sales', 1,
  '<root><iview cat="iview"><a0>lv_sale</a0><a2>Sales</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.lvsaleid, s.lvsaleid as recordid, s.docno, s.customer, s.city, s.qty, s.amount, s.saledate, ''Open'' as status, (select r.rname from lvregion r where r.city = s.city) as region from lvsale s order by s.lvsaleid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17><a21>true</a21></recordid>'
  '<docno cat="querycol"><a1>q1</a1><a2>docno</a2><a3>Doc No</a3><a4>Character</a4><a5>0</a5><a17>80</a17></docno>'
  '<customer cat="querycol"><a1>q1</a1><a2>customer</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5><a17>120</a17></customer>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '<qty cat="querycol"><a1>q1</a1><a2>qty</a2><a3>Qty</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></qty>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '<saledate cat="querycol"><a1>q1</a1><a2>saledate</a2><a3>Date</a3><a4>Date/Time</a4><a5>0</a5><a17>80</a17></saledate>'
  '<status cat="querycol"><a1>q1</a1><a2>status</a2><a3>Status</a3><a4>Character</a4><a5>0</a5><a17>60</a17></status>'
  '<region cat="querycol"><a1>q1</a1><a2>region</a2><a3>Region</a3><a4>Character</a4><a5>0</a5><a17>60</a17></region>'
  '</root>', 'all', '');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_citysum', 'Sales by city', 1,
  '<root><iview cat="iview"><a0>lv_citysum</a0><a2>Sales by city</a2><a32>1</a32><a3>lv_citysum</a3></iview>'
  '<comps><t1 cat="txt" caption="Quantity :pqty to :pmaxqty"/></comps>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.city, count(*) as cnt, sum(s.amount) as total from lvsale s where s.qty between :pqty and :pmaxqty group by s.city order by s.city</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '<cnt cat="querycol"><a1>q1</a1><a2>cnt</a2><a3>Sales</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></cnt>'
  '<total cat="querycol"><a1>q1</a1><a2>total</a2><a3>Total</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></total>'
  '<who cat="column"><a2>who</a2><a3>Asked by</a3><a4>Character</a4><a5>0</a5><a6>username</a6><a17>60</a17></who>'
  '<pqty cat="params"><a0>pqty</a0><a2>Quantity from</a2><a4>Numeric</a4></pqty>'
  '<pmaxqty cat="params"><a0>pmaxqty</a0><a2>Quantity to</a2><a4>Numeric</a4><a21>true</a21><a11>select max(qty) from lvsale where qty &gt;= :pqty</a11><a13>Accept</a13></pmaxqty>'
  '</root>', 'all', '');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_mine', 'My K6 sales', 1,
  '<root><iview cat="iview"><a0>lv_mine</a0><a2>My K6 sales</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.lvsaleid, s.lvsaleid as recordid, s.docno, s.city from lvsale s where s.city = ''K6'' order by s.lvsaleid desc</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></recordid>'
  '<docno cat="querycol"><a1>q1</a1><a2>docno</a2><a3>Doc No</a3><a4>Character</a4><a5>0</a5><a17>80</a17></docno>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '</root>', 'demo', 'lv_sale');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_west', 'Western sales', 1,
  '<root><iview cat="iview"><a0>lv_west</a0><a2>Western sales</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.lvsaleid, s.lvsaleid as recordid, s.customer, s.city from lvsale s where s.city = ''K5'' or s.city = ''K6'' order by s.lvsaleid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></recordid>'
  '<customer cat="querycol"><a1>q1</a1><a2>customer</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5><a17>120</a17></customer>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '</root>', 'demo', 'lv_sale');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_acc', 'Named sales', 1,
  '<root><iview cat="iview"><a0>lv_acc</a0><a2>Named sales</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select a.id as lvsaleid, a.id as recordid, a.custname as customer from acc_sales a order by a.id</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></recordid>'
  '<customer cat="querycol"><a1>q1</a1><a2>customer</a2><a3>Customer</a3><a4>Character</a4><a5>0</a5><a17>120</a17></customer>'
  '</root>', 'demo', 'lv_sale');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_big', 'Large sales', 1,
  '<root><iview cat="iview"><a0>lv_big</a0><a2>Large sales</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.lvsaleid, s.lvsaleid as recordid, s.amount from lvsale s where 1 = 1 {viewfilter} order by s.lvsaleid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></recordid>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '</root>', 'demo', 'lv_sale');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_cityq', 'Cities by quantity', 1,
  '<root><iview cat="iview"><a0>lv_cityq</a0><a2>Cities by quantity</a2><a32>1</a32><a3>lv_citysum</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.city, count(*) as cnt from lvsale s where 1 = 1 {viewfilter} group by s.city order by s.city</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '<cnt cat="querycol"><a1>q1</a1><a2>cnt</a2><a3>Sales</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></cnt>'
  '<pqty cat="params"><a0>pqty</a0><a2>Quantity from</a2><a4>Numeric</a4></pqty>'
  '</root>', 'demo', 'lv_citysum');
insert into lviews (name, caption, blobno, props, username, transid) values ('lv_pick', 'A chosen column', 1,
  '<root><iview cat="iview"><a0>lv_pick</a0><a2>A chosen column</a2><a32>1</a32><a3>lv_sale</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.lvsaleid, s.lvsaleid as recordid, {pcol} as picked from lvsale s order by s.lvsaleid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<lvsaleid cat="querycol"><a1>q1</a1><a2>lvsaleid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></lvsaleid>'
  '<recordid cat="querycol"><a1>q1</a1><a2>recordid</a2><a3>Record</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></recordid>'
  '<picked cat="querycol"><a1>q1</a1><a2>picked</a2><a3>Picked</a3><a4>Character</a4><a5>0</a5><a17>90</a17></picked>'
  '<pcol cat="params"><a0>pcol</a0><a2>Column</a2><a4>Character</a4></pcol>'
  '</root>', 'demo', 'lv_sale');

insert into lviews (name, caption, blobno, props, username, transid) values ('lv_token', 'Token list', 1,
  '<root><iview cat="iview"><a0>lv_token</a0><a2>Token list</a2><a32>1</a32><a3>lv_token</a3></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.city, coalesce(:ptoken, '''') as mytoken from lvsale s where s.lvsaleid = 1</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<city cat="querycol"><a1>q1</a1><a2>city</a2><a3>City</a3><a4>Character</a4><a5>0</a5><a17>60</a17></city>'
  '<mytoken cat="querycol"><a1>q1</a1><a2>mytoken</a2><a3>Token</a3><a4>Character</a4><a5>0</a5><a17>60</a17></mytoken>'
  '<ptoken cat="params"><a0>ptoken</a0><a2>Token</a2><a4>Character</a4></ptoken>'
  '</root>', 'all', '');

insert into vxlanguage (sname, dispname, compname, compcaption, comphint, fontname, fontsize) values
  ('tlv_sale', 'tamil', 'amount', 'Amount (ta)', '', 'Latha', 10);

insert into vxuseraccess (rname, sname, stype, blobno, props) values
  ('sales', 'lv_sale', 't', 1, '<root></root>'),
  ('sales', 'lv_sale', 'l', 1, '<root></root>'),
  ('sales', 'lv_citysum', 't', 1, '<root></root>'),
  ('sales', 'lv_citysum', 'l', 1, '<root></root>'),
  ('sales', 'lv_nolist', 't', 1, '<root></root>'),
  ('sales', 'lv_token', 't', 1, '<root></root>'),
  ('sales', 'lv_token', 'l', 1, '<root></root>');
