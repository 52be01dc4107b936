-- GetReport cases over the rows of 40_iview_rows.sql:
--   iv_top     the rows of iv_sales from 2990 on, of which the view's own
--              filter expression (a31) keeps those above 2996
insert into iviews (name, caption, blobno, props) values ('iv_top', 'Top sales', 1,
  '<root><iview cat="iview"><a0>iv_top</a0><a2>Top sales</a2><a32>1</a32><a31>ivid &gt; 2996</a31></iview>'
  '<q1 cat="sql"><a1>q1</a1><a2>select s.ivid, s.amount from iv_sales s where s.ivid &gt;= 2990 order by s.ivid</a2><a3></a3><a4>ReportSQL</a4></q1>'
  '<ivid cat="querycol"><a1>q1</a1><a2>ivid</a2><a3>Id</a3><a4>Numeric</a4><a5>0</a5><a17>40</a17></ivid>'
  '<amount cat="querycol"><a1>q1</a1><a2>amount</a2><a3>Amount</a3><a4>Numeric</a4><a5>2</a5><a17>90</a17></amount>'
  '</root>');

insert into vxuseraccess (rname, sname, stype, blobno, props) values
  ('sales', 'iv_top', 'i', 1, '<root></root>');
